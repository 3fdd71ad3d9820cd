#pragma once

// vellordin.bake_files: the whole baker, files and all, through the app layer's compute task.
#include <pybind11/pybind11.h>

namespace vellordin::python {

namespace py = pybind11;

void BindBakeFiles(py::module_& module);

}  // namespace vellordin::python
