#pragma once

// The module's exception types and the C++ failures they stand for: InputError (bad input,
// with file, line and reason), Cancelled (a progress callback said stop), and OSError for a
// file that could not be written.
#include <pybind11/pybind11.h>

#include <string>

#include "scene/atomic_file.h"

namespace vellordin::python {

namespace py = pybind11;

// Adds InputError and Cancelled to the module and translates vellordin::InputError, wherever
// it is thrown, into InputError.
void RegisterErrors(py::module_& module);

// Raises vellordin.Cancelled with the message.
[[noreturn]] void ThrowCancelled(const std::string& message);

// Raises OSError for the file: with the errno the system's words stand for when they are
// some errno's (so that a denied write is a PermissionError), else with the reason alone;
// filename is the path either way.
[[noreturn]] void ThrowWriteFailure(const WriteFailure& failure);

}  // namespace vellordin::python
