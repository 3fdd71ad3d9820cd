#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace vellordin::testing {

// What a forked child reported: its exit code (or the signal that ended it) and what it
// wrote to its report pipe.
struct ChildOutcome {
  int exitCode = -1;
  int signal = 0;
  std::string report;
};

// The exit code of a child that could not set up what the test needs; report says why.
constexpr int kChildCannotSetUp = 77;

// Runs body in a forked child and waits for it. body gets a function that appends to the
// report and returns the child's exit code. The child leaves with _exit, so nothing of the
// parent (test framework, static objects) runs twice.
inline ChildOutcome RunInChild(const std::function<int(const std::function<void(std::string)>&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto report = [fd = fds[1]](std::string text) {
      for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    };
    int code = 3;
    try {
      code = body(report);
    } catch (const std::exception& e) {
      report(std::string("uncaught exception: ") + e.what());
    } catch (...) {
      report("uncaught exception");
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// In a child: gives it a mount namespace of its own, so that it can mount file systems over
// folder that nobody else sees and that vanish with it. Without the privilege for that, a user
// namespace grants it inside. Returns "" or why it is not possible here.
inline std::string EnterPrivateMountNamespace(const std::string& folder) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("cannot create a mount namespace: ") + std::strerror(errno);
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // A copied mount that is still shared would pass what the child mounts on to the same
  // mount outside, so the mount that holds folder must become private first. That mount is
  // the one at the nearest folder above it that is a mount point (changing any other folder
  // fails with EINVAL). In a chroot there may be none: the root folder itself need not be a
  // mount point.
  std::error_code error;
  std::filesystem::path at = std::filesystem::canonical(folder, error);
  if (error) return "cannot resolve " + folder + ": " + error.message();
  int why = 0;
  for (;;) {
    if (::mount("none", at.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
    why = errno;
    if (why != EINVAL || at == at.root_path()) break;
    at = at.parent_path();
  }
  std::string reason =
      "cannot make the mount that holds " + folder + " private: " + std::strerror(why);
  if (why == EINVAL) reason += " (no folder above it is a mount point, as in a chroot)";
  return reason;
}

// In a child inside its own mount namespace: mounts a tmpfs of `bytes` at folder.
inline std::string MountTmpfs(const std::string& folder, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  return "";
}

// Checks what a child reported, or skips the test with the child's reason where it could not
// set up the fault. Every check of a child goes through here, and nothing may follow it in the
// test: GTEST_SKIP only leaves the function it is written in, so a comparison after a helper
// that skipped would still run and fail.
inline void ExpectChildReport(const ChildOutcome& outcome, const std::string& expected) {
  if (outcome.exitCode == kChildCannotSetUp) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.signal, 0) << outcome.report;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.report;
  EXPECT_EQ(outcome.report, expected);
}

// Sets the child's address-space limit to what it uses now plus headroom. Returns "" or why
// it cannot: without /proc (a bare chroot) the size now is unknown, and a limit guessed
// below it would make every allocation fail, not just the one the test is about.
inline std::string LimitAddressSpace(std::size_t headroom) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages) || pages == 0) return "cannot read /proc/self/statm (is /proc mounted?)";
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + headroom;
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    return std::string("cannot limit the address space: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace vellordin::testing
