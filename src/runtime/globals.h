// Module globals read at call time, as the interpreter reads them for a running function.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::rt {

// Looks `name` up in `globals`, then in its `__builtins__` (a module or a dict); raises
// NameError("name 'x' is not defined") with its `name` attribute set, as the interpreter does.
py::object lookup_global(py::handle globals, const char *name);
py::object lookup_global(py::handle globals, py::handle name);

// An interned str that lives until exit: for names used again and again.
py::handle intern(const char *text);

} // namespace tavrin::rt
