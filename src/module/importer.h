// The finder and loader that serve the package's modules from the extension file.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::module {

// The one importer object; put first in sys.meta_path when missing.
py::handle importer();
void install_importer();

// Runs the body of the package or submodule `module` (by its __name__).
void exec_body(py::handle module);

} // namespace tavrin::module
