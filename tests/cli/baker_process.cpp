/*
 * Starts the baker with its output streams tied to pipes, and lets a test read them, signal the
 * child and collect its exit status. The constructor forks and keeps the read ends. What is read
 * piles up in out_ and err_, and the line readers only move a position through them, so the final
 * result still holds the whole text. A descriptor of -1 marks a closed stream. Finish comes last:
 * it drains both pipes, waits, and gives up the process id.
 */
#include "baker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vellordin::testing {
namespace {

// Appends what is available on fd; false at end of stream.
bool Drain(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // A failed read counts as end of stream too, so callers close the descriptor in both cases.
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Writes into the pipe until it holds no more; returns how many bytes that took.
std::size_t FillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // The flag belongs to the open pipe end, which the child will share after fork, so it is put
  // back below; otherwise the child's writes would fail instead of block.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  std::size_t filled = 0;
  // Halving goes from 4096 down to 1, and the loop ends only once a single byte is refused, so not
  // even a short line fits.
  for (std::size_t size = chunk.size(); size != 0;) {
    const ssize_t n = write(fd, chunk.data(), size);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else {
      size /= 2;  // the last page may still take a little
    }
  }
  fcntl(fd, F_SETFL, flags);
  return filled;
}

// The signals pending for the whole process pid, from /proc.
std::uint64_t SharedPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The mask is hexadecimal and follows the seven characters of the label; stoull skips the
    // blanks before it.
    if (line.rfind("ShdPnd:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  // Without a readable entry nothing counts as pending, which lets WaitUntilTaken return.
  return 0;
}

}  // namespace

BakerProcess::BakerProcess(const std::vector<std::string>& args,
                           const std::filesystem::path& workingDir, const BakerLaunch& launch) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  if (launch.outputFull) filler_ = FillPipe(outPipe[1]);
  std::vector<std::string> argv{VELLORDIN_BAKE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers refer into the strings of argv, which must not change from here until execv.
  for (std::string& arg : argv) cargv.push_back(arg.data());
  cargv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // The child must not keep the read ends: while it held one, its writes would not notice that
    // the test had closed its own.
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir(workingDir.c_str()) != 0) _exit(126);
    // The child starts with default signal handling and nothing blocked, as from a shell.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : launch.pendingSignals) sigaddset(&blocked, signal);
    // The mask has to be set before the signals are sent, or they would act on the child before
    // execv.
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // Pending signals survive exec.
    for (const int signal : launch.pendingSignals) kill(getpid(), signal);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  // While the parent held a write end, reading would never reach end of stream.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

BakerProcess::~BakerProcess() {
  // After Finish pid_ is -1, and after a successful WaitForExit reaped_ is set, so a number the
  // system may have reused is not signalled.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

std::optional<std::string> BakerProcess::ReadOutLine() {
  for (;;) {
    const std::size_t end = out_.find('\n', outConsumed_);
    if (end != std::string::npos) {
      std::string line = out_.substr(outConsumed_, end - outConsumed_);
      outConsumed_ = end + 1;
      return line;
    }
    // An unfinished last line is not returned here, but it stays in out_ for Finish.
    if (outFd_ < 0) return std::nullopt;
    // Standard error is read too, so a chatty child never blocks on a full pipe.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const nfds_t count = errFd_ >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0) continue;
    // Any event leads to a read, since a closed pipe may report a hang-up without POLLIN.
    if (fds[0].revents != 0 && !Drain(outFd_, out_)) {
      close(outFd_);
      outFd_ = -1;
    }
    if (count == 2 && fds[1].revents != 0 && !Drain(errFd_, err_)) {
      close(errFd_);
      errFd_ = -1;
    }
  }
}

std::optional<std::string> BakerProcess::ReadErrLine() {
  for (;;) {
    const std::size_t end = err_.find('\n', errConsumed_);
    if (end != std::string::npos) {
      std::string line = err_.substr(errConsumed_, end - errConsumed_);
      errConsumed_ = end + 1;
      return line;
    }
    if (errFd_ < 0) return std::nullopt;
    pollfd fd{errFd_, POLLIN, 0};
    if (poll(&fd, 1, -1) < 0) continue;
    if (!Drain(errFd_, err_)) {
      close(errFd_);
      errFd_ = -1;
    }
  }
}

void BakerProcess::Signal(int signal) { kill(pid_, signal); }

void BakerProcess::WaitUntilTaken(int signal) {
  // Signal n has bit n - 1: SIGINT, 2, gives 0x2 and SIGTERM, 15, gives 0x4000.
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  while ((SharedPending(pid_) & bit) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool BakerProcess::WaitForExit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    // The status is kept because a child can be waited for only once; Finish uses it later.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

void BakerProcess::CloseOut() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

BakerProcess::Result BakerProcess::Finish() {
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    // Closed streams are left out of fds, so these map entry i back to its descriptor and its
    // text.
    int* owners[2];
    std::string* sinks[2];
    if (outFd_ >= 0) {
      fds[count] = {outFd_, POLLIN, 0};
      owners[count] = &outFd_;
      sinks[count++] = &out_;
    }
    if (errFd_ >= 0) {
      fds[count] = {errFd_, POLLIN, 0};
      owners[count] = &errFd_;
      sinks[count++] = &err_;
    }
    if (poll(fds, count, -1) < 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0 && !Drain(*owners[i], *sinks[i])) {
        close(*owners[i]);
        *owners[i] = -1;
      }
    }
  }
  int status = status_;
  // Waiting comes after the draining, as a child blocked on a full pipe would never exit.
  if (!reaped_) waitpid(pid_, &status, 0);
  pid_ = -1;
  // The filler went into the pipe before the fork, so it is at the very front of out_.
  out_.erase(0, filler_);
  Result result;
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.out = out_;
  result.err = err_;
  return result;
}

BakerProcess::Result RunBaker(const std::vector<std::string>& args,
                              const std::filesystem::path& workingDir) {
  return BakerProcess(args, workingDir).Finish();
}

}  // namespace vellordin::testing
