// Checks on objects that the C API answers directly, and the TypeErrors of the operations they
// stand for.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "runtime/function.h"

namespace py = pybind11;

namespace tavrin::rt {

// `type(obj).__name__` as the interpreter's own messages spell it.
const char *type_name(py::handle obj);

// `text + value` for a str `text`: anything but a str is refused with Python's message.
void require_str_operand(py::handle value);

// Item `index` of what `"".join()` is given: anything but a str is refused with Python's message.
void require_join_item(py::handle item, size_t index);

// True when `bound` is `self.name` bound from the native function whose body is `impl`: the
// caller may then run that body directly instead of calling through Python.
bool is_bound_native(py::handle bound, py::handle self, Impl impl);

} // namespace tavrin::rt
