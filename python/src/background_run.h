#pragma once

// Running the engine without the GIL while Python stays in charge. The work runs on a thread
// of its own; the calling thread gives up the GIL and, when it is Python's main thread, waits
// in short slices, taking the GIL back only to let Python handle signals (Ctrl+C stops the
// run); any other thread waits without a look, since Python runs no handler there. Progress
// and log lines come from whatever thread the engine reports on and reach the Python callbacks
// under the GIL.
#include <pybind11/pybind11.h>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/progress.h"

namespace vellordin::python {

namespace py = pybind11;

// One run's link to its Python callbacks, and the stop request that ends it early: the
// progress callback returning False, a callback raising, or an interrupt. Create and destroy
// it with the GIL held; its reporting calls take the GIL themselves.
class CallbackBridge : public ProgressSink {
 public:
  // progress(percent, phase) -> bool | None and log(line); either may be None.
  CallbackBridge(py::object progress, py::object log);

  std::stop_token token() const { return stop_.get_token(); }
  bool stopRequested() const { return stop_.stop_requested(); }

  // From any thread, without the GIL. Nothing more reaches Python once the run is stopping.
  void SetProgressPosition(int percent) override;
  void SetEtaText(const std::string&) override {}
  void Log(const std::string& line);
  // What the progress callback is told the run is doing: "direct", "bounce 1 of 2", ...
  void SetPhase(std::string phase);

  // With the GIL: the exception now set in Python (an interrupt) stops the run and is raised
  // when it has ended.
  void Interrupt();

  // With the GIL, once the run has ended: raises what stopped it, if anything: a callback's
  // exception or the interrupt, else vellordin.Cancelled when the progress callback declined.
  void RaiseIfStopped();

 private:
  // Under the GIL: calls callback, turning a False answer (when declining stops the run) or an
  // exception into a stop.
  void Call(const py::object& callback, const py::tuple& arguments, bool mayDecline);

  py::object progress_;
  py::object log_;
  std::stop_source stop_;
  std::mutex phaseMutex_;
  std::string phase_ = "direct";
  // Written under the GIL.
  std::optional<py::error_already_set> error_;
  bool declined_ = false;
};

// Runs work on a thread of its own while this thread, which holds the GIL, waits without it
// (see the top of this file), then raises what stopped the run (CallbackBridge::RaiseIfStopped)
// or the exception work threw.
void RunWithoutGil(CallbackBridge& bridge, const std::function<void()>& work);

}  // namespace vellordin::python
