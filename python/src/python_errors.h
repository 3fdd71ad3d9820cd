#pragma once

// The module's exception types and the C++ failures they stand for: InputError (bad input,
// with file, line and reason), Cancelled (a progress callback said stop), MemoryBudgetError (a
// bake refused before computing because it would not fit its memory budget), and OSError for
// a file that could not be written.
#include <pybind11/pybind11.h>

#include <string>

#include "scene/atomic_file.h"

namespace vellordin::python {

namespace py = pybind11;

// Adds InputError, Cancelled and MemoryBudgetError to the module and translates
// vellordin::InputError and vellordin::MemoryBudgetError, wherever they are thrown, into them.
void RegisterErrors(py::module_& module);

// Raises vellordin.Cancelled with the message.
[[noreturn]] void ThrowCancelled(const std::string& message);

// Raises vellordin.MemoryBudgetError with the message.
[[noreturn]] void ThrowMemoryBudget(const std::string& message);

// Whether a compute task's "Task failed - ..." line is its refusal of a bake that would not
// fit the memory budget (engine/bake_memory.h words every such refusal "... more than its
// memory budget of ..."), rather than a file that could not be written or bad settings.
bool IsMemoryBudgetFailure(const std::string& line);

// Raises OSError for the file: with the errno the system's words stand for when they are
// some errno's (so that a denied write is a PermissionError), else with the reason alone;
// filename is the path either way.
[[noreturn]] void ThrowWriteFailure(const WriteFailure& failure);

}  // namespace vellordin::python
