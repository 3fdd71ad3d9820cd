#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace vellordin {

// Turns SIGINT and SIGTERM into a stop request. The constructor blocks both signals in the
// calling thread, so it must run before any other thread is started: threads inherit the
// mask, and the signals are then taken only by the watcher's own thread with sigtimedwait.
// No code runs inside a signal handler, so the stop request may do anything it likes.
class SignalWatcher {
 public:
  SignalWatcher();
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // The signal that requested the stop, or 0 while none has arrived.
  int caught() const { return caught_.load(); }

 private:
  void Watch(std::stop_token done);

  std::stop_source source_;
  std::atomic<int> caught_{0};
  std::jthread thread_;
};

}  // namespace vellordin
