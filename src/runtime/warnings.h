// Warnings placed at a line of a native module, as a Python statement there would raise them.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::rt {

// `warnings.warn_explicit(message, category, __file__, line, __name__, __warningregistry__)`
// with the globals of the module whose namespace is `globals`. warnings.warn would blame the
// nearest Python frame, the caller's; this places the warning in the module itself, with the
// registry warn() would use there. An error raised by a filter passes on.
void warn_at_line(py::handle category, py::handle message, py::handle globals, int line);

} // namespace tavrin::rt
