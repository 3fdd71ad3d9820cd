#include "background_run.h"

#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "python_errors.h"

namespace vellordin::python {
namespace {

// How long the waiting thread sleeps between looks at Python's signals: short enough that
// Ctrl+C feels immediate, long enough to cost nothing.
constexpr std::chrono::milliseconds kWaitSlice{20};

}  // namespace

CallbackBridge::CallbackBridge(py::object progress, py::object log)
    : progress_(std::move(progress)), log_(std::move(log)) {
  // Refused before the run rather than failing at its first report.
  if (!progress_.is_none() && !PyCallable_Check(progress_.ptr())) {
    throw py::type_error("progress must be callable or None");
  }
  if (!log_.is_none() && !PyCallable_Check(log_.ptr())) {
    throw py::type_error("log must be callable or None");
  }
}

void CallbackBridge::SetProgressPosition(int percent) {
  if (progress_.is_none() || stop_.stop_requested()) return;
  std::string phase;
  {
    const std::lock_guard lock(phaseMutex_);
    phase = phase_;
  }
  const py::gil_scoped_acquire gil;
  Call(progress_, py::make_tuple(percent, phase), true);
}

void CallbackBridge::Log(const std::string& line) {
  if (log_.is_none() || stop_.stop_requested()) return;
  const py::gil_scoped_acquire gil;
  Call(log_, py::make_tuple(line), false);
}

void CallbackBridge::SetPhase(std::string phase) {
  const std::lock_guard lock(phaseMutex_);
  phase_ = std::move(phase);
}

void CallbackBridge::Call(const py::object& callback, const py::tuple& arguments, bool mayDecline) {
  // Checked again under the GIL: another thread's callback may have stopped the run while
  // this one waited for it.
  if (stop_.stop_requested()) return;
  try {
    const py::object answer = callback(*arguments);
    if (mayDecline && answer.ptr() == Py_False) {
      declined_ = true;
      stop_.request_stop();
    }
  } catch (py::error_already_set& error) {
    error_ = std::move(error);
    stop_.request_stop();
  }
}

void CallbackBridge::Interrupt() {
  if (!error_) error_ = py::error_already_set();
  stop_.request_stop();
}

void CallbackBridge::RaiseIfStopped() {
  if (error_) {
    // Raised once: the bridge forgets it, so that its reference goes with the exception.
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
  }
  if (declined_) ThrowCancelled("the bake was cancelled by its progress callback");
}

namespace {

// Whether Python runs its signal handlers on this thread: its main thread only. Elsewhere (a
// Dask worker's task thread) looking for them would only take the GIL from the threads that
// use it, fifty times a second.
bool HandlesSignals() {
  const py::module_ threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

void RunWithoutGil(CallbackBridge& bridge, const std::function<void()>& work) {
  const bool handlesSignals = HandlesSignals();
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  {
    // Joined without the GIL: the work's callbacks need it to finish.
    const py::gil_scoped_release release;
    if (!handlesSignals) done.wait();
    while (done.wait_for(kWaitSlice) != std::future_status::ready) {
      if (bridge.stopRequested()) continue;
      const py::gil_scoped_acquire gil;
      // Runs Python's signal handlers (on the main thread only); Ctrl+C raises
      // KeyboardInterrupt here.
      if (PyErr_CheckSignals() != 0) bridge.Interrupt();
    }
    thread.join();
  }
  bridge.RaiseIfStopped();
  done.get();  // the work's own exception, if it threw one
}

}  // namespace vellordin::python
