// Class creation as a class statement does it: metaclass, __prepare__, namespace, call.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace py = pybind11;

namespace tavrin::rt {

// Creates a class named `name` in the module whose globals are `globals`: picks the most derived
// metaclass of `bases`, asks its __prepare__ for the namespace, puts __module__ and __qualname__
// in it, lets `fill` add the body, and calls the metaclass with (name, bases, namespace).
py::object make_class(py::handle globals, const char *name, const py::tuple &bases,
                      const std::function<void(py::object &ns)> &fill,
                      const char *qualname = nullptr);

// `name` as found along the type's MRO, without descriptors run or the metaclass asked: a
// borrowed object, or null when no class of the MRO defines it (or `type` is no type at all).
py::handle lookup_in_mro(py::handle type, py::handle name);

} // namespace tavrin::rt
