#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace vellordin {

// Ends the process at once with 128 + signal, removing the temporary file of a save in
// progress first, so that no half-written file is left behind.
[[noreturn]] void EndProcessForSignal(int signal);

// Turns SIGINT and SIGTERM into the baker's interrupt policy. The constructor blocks both
// signals in the calling thread, so it must run before any other thread is started: threads
// inherit the mask, and the signals are then taken only by the watcher's own thread. No code
// runs inside a signal handler, so the watcher may do anything it likes.
//
// Until AllowCancel, while nothing is being written (the scene is loading), the first signal
// ends the process at once through endNow. After it, the first signal is a stop request that
// the computation honours between vertices, and any further signal ends the process at once.
// A signal that was already pending when the watcher was made (blocked by whoever started the
// process) is acted on in the constructor.
class SignalWatcher {
 public:
  using EndNow = void (*)(int signal);

  explicit SignalWatcher(EndNow endNow = &EndProcessForSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // From now on the first signal requests a stop instead of ending the process.
  void AllowCancel() { cancellable_.store(true); }

  std::stop_token token() const { return source_.get_token(); }
  // The signal that requested the stop, or 0 while none has arrived.
  int caught() const { return caught_.load(); }

 private:
  // Acts on the signals now pending; false once endNow has been called.
  bool ActOnPending();
  bool Act(int signal);
  void Watch();

  EndNow endNow_;
  std::stop_source source_;
  std::atomic<bool> cancellable_{false};
  std::atomic<int> caught_{0};
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace vellordin
