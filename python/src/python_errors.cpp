/*
 * Turns failures on the C++ side into Python exceptions. RegisterErrors creates the module's
 * exception types at import and stores them in file-level pointers, which the translator and the
 * Throw functions read later, so it has to run before them. The translator handles C++ exceptions
 * that reach pybind11, while the Throw functions set the Python error themselves and throw
 * py::error_already_set to carry it out through the C++ frames. Both ways create Python objects
 * and so need the GIL.
 */
#include "python_errors.h"

#include <cstring>
#include <exception>

#include "engine/bake_memory.h"
#include "scene/input_error.h"

namespace vellordin::python {
namespace {

// Created once at import and kept for the life of the process: the translator may run late
// in a run, and the module holds its own reference for Python code.
PyObject* g_inputError = nullptr;
PyObject* g_cancelled = nullptr;
PyObject* g_memoryBudget = nullptr;

constexpr const char* kInputErrorDoc =
    "A scene file, mesh file or light that cannot be read or holds something the readers "
    "cannot use.\n\n"
    "Attributes:\n"
    "    file: the file the problem is in.\n"
    "    line: its 1-based line, or 0 when the problem concerns the file as a whole.\n"
    "    reason: what is wrong, e.g. 'cannot open the scene file: No such file or directory'.\n\n"
    "str() gives 'file:line: reason', as the command-line tools print it.";

constexpr const char* kCancelledDoc =
    "A bake stopped because its progress callback returned False. No file was written after "
    "the stop; a Scene keeps no coefficients from a cancelled bake.";

constexpr const char* kMemoryBudgetErrorDoc =
    "A bake refused before it computed anything, because what it needs would not fit its "
    "memory budget (memory_budget=, vellordin-bake's --memory-budget; by default three "
    "quarters of physical memory). str() gives the baker's words, with both sizes: 'the bake "
    "needs 6.2 MiB of memory for its 7008 records, more than its memory budget of 1.0 MiB'. "
    "A RuntimeError, as other failed bakes are. Nothing was written.";

// The reference that PyErr_NewExceptionWithDoc returns goes to the caller, whose global keeps it;
// reinterpret_borrow takes a second one for the module.
PyObject* NewErrorType(py::module_& module, const char* name, const char* doc,
                       PyObject* base = PyExc_Exception) {
  const std::string qualified = "vellordin." + std::string(name);
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (type == nullptr) throw py::error_already_set();
  module.add_object(name, py::reinterpret_borrow<py::object>(type));
  return type;
}

// Class-level defaults, so that an InputError made in Python has the attributes too.
void AddInputErrorDefaults(PyObject* type) {
  const py::handle handle(type);
  handle.attr("file") = "";
  handle.attr("line") = 0;
  handle.attr("reason") = "";
}

// Leaves the Python error set and returns normally, as a pybind11 translator should. Building the
// instance can itself throw py::error_already_set, which the caller handles.
void RaiseInputError(const InputError& error) {
  py::object instance = py::reinterpret_borrow<py::object>(g_inputError)(error.what());
  instance.attr("file") = error.file();
  instance.attr("line") = error.line();
  instance.attr("reason") = error.reason();
  PyErr_SetObject(g_inputError, instance.ptr());
}

// The errno whose message is reason, or 0. The writers report strerror's words, not numbers.
int ErrnoFor(const std::string& reason) {
  // The first code whose text matches wins: "No such file or directory" gives 2 on Linux, which
  // OSError turns into FileNotFoundError.
  for (int code = 1; code < 200; ++code) {
    if (reason == std::strerror(code)) return code;
  }
  return 0;
}

}  // namespace

void RegisterErrors(py::module_& module) {
  g_inputError = NewErrorType(module, "InputError", kInputErrorDoc);
  AddInputErrorDefaults(g_inputError);
  g_cancelled = NewErrorType(module, "Cancelled", kCancelledDoc);
  g_memoryBudget =
      NewErrorType(module, "MemoryBudgetError", kMemoryBudgetErrorDoc, PyExc_RuntimeError);
  // An exception that matches neither outer catch leaves the lambda, and pybind11 then offers it
  // to the next translator.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const InputError& error) {
      // Needs its own try, because an exception thrown inside a catch block is not seen by the
      // catch blocks beside it.
      try {
        RaiseInputError(error);
      } catch (py::error_already_set& failure) {
        failure.restore();  // building the exception failed (memory): raise that instead
      }
    } catch (const MemoryBudgetError& error) {
      PyErr_SetString(g_memoryBudget, error.what());
    }
  });
}

// The error is set first because py::error_already_set picks up the pending Python error when it
// is constructed.
void ThrowCancelled(const std::string& message) {
  PyErr_SetString(g_cancelled, message.c_str());
  throw py::error_already_set();
}

void ThrowMemoryBudget(const std::string& message) {
  PyErr_SetString(g_memoryBudget, message.c_str());
  throw py::error_already_set();
}

bool IsMemoryBudgetFailure(const std::string& line) {
  return line.starts_with("Task failed - ") &&
         line.find(" more than its memory budget of ") != std::string::npos;
}

void ThrowWriteFailure(const WriteFailure& failure) {
  const int code = ErrnoFor(failure.reason);
  py::object error;
  if (code != 0) {
    // OSError(errno, strerror, filename) becomes the subclass for that errno.
    error = py::reinterpret_borrow<py::object>(PyExc_OSError)(code, failure.reason, failure.path);
  } else {
    // With a single argument OSError leaves filename and strerror as None, so both are set by
    // hand; errno stays None.
    error = py::reinterpret_borrow<py::object>(PyExc_OSError)(failure.path + ": " + failure.reason);
    error.attr("filename") = failure.path;
    error.attr("strerror") = failure.reason;
  }
  // The type is read from the object because the call may have returned a subclass, such as
  // PermissionError for a denied write.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace vellordin::python
