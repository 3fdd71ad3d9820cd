// The watcher waits on a signalfd, which becomes readable while a signal is pending without
// taking it. Each signal is acted on first and taken from the pending set afterwards, so once
// a signal is no longer pending its stop request has been made: whoever sent it (a supervisor,
// the tests) can tell that the run has been asked to stop. The cost is that the same signal
// arriving again in the few instructions between the two merges with the first, as pending
// signals of one kind always do.
#include "cli/signal_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "cli/exit_code.h"
#include "scene/atomic_file.h"

namespace vellordin {
namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM};

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kWatchedSignals) sigaddset(&set, signal);
  return set;
}

// Removes signal from the pending set without waiting.
void Take(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  const timespec now{0, 0};
  while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
  }
}

}  // namespace

void EndProcessForSignal(int signal) {
  DiscardPendingWrite();
  // The system call itself rather than _exit: sanitizer runtimes wrap _exit to flush the
  // standard streams first, which would wait on a stream stuck on a full pipe, the very thing
  // a second interrupt must not wait for.
  for (;;) syscall(SYS_exit_group, kExitSignalBase + signal);
}

SignalWatcher::SignalWatcher(EndNow endNow) : endNow_(endNow) {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch for interrupts");
  }
  if (!ActOnPending()) return;
  thread_ = std::thread([this] { Watch(); });
}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  close(signalFd_);
  close(wakeFd_);
}

bool SignalWatcher::Act(int signal) {
  int expected = 0;
  if (cancellable_.load() && caught_.compare_exchange_strong(expected, signal)) {
    source_.request_stop();
    return true;
  }
  endNow_(signal);
  return false;
}

bool SignalWatcher::ActOnPending() {
  sigset_t pending;
  sigpending(&pending);
  for (const int signal : kWatchedSignals) {
    if (sigismember(&pending, signal) != 1) continue;
    const bool goOn = Act(signal);
    Take(signal);
    if (!goOn) return false;
  }
  return true;
}

void SignalWatcher::Watch() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && !ActOnPending()) return;
  }
}

}  // namespace vellordin
