#include "cli/signal_watcher.h"

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace vellordin {
namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

SignalWatcher::SignalWatcher() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::jthread([this](std::stop_token done) { Watch(done); });
}

SignalWatcher::~SignalWatcher() {
  thread_.request_stop();
  thread_.join();
}

void SignalWatcher::Watch(std::stop_token done) {
  const sigset_t set = WatchedSignals();
  // A signal is taken the moment it arrives; the timeout only bounds how long the destructor
  // waits for this thread to notice that it is no longer needed.
  const timespec poll{0, 20'000'000};
  while (!done.stop_requested()) {
    const int signal = sigtimedwait(&set, nullptr, &poll);
    if (signal == SIGINT || signal == SIGTERM) {
      caught_.store(signal);
      source_.request_stop();
      return;
    }
  }
}

}  // namespace vellordin
