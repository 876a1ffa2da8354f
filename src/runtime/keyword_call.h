// Calls whose keyword arguments are gathered at run time, with the interpreter's errors.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::rt {

// `callable(*args, **keywords, **more)`: a key of `more` that `keywords` holds already gives the
// interpreter's "got multiple values for keyword argument" error, and a key that is not a str is
// refused by the call itself, as for any ** argument. `keywords` receives the items of `more`.
py::object call_with_keywords(py::handle callable, py::tuple args, py::dict keywords,
                              const py::dict &more);

} // namespace tavrin::rt
