// Checks on objects that the C API answers directly, and the TypeErrors they raise.
#include "runtime/checks.h"

#include "runtime/errors.h"

namespace tavrin::rt {

// Returns tp_name, which for a static type may carry a module prefix.
const char *type_name(py::handle obj) {
    return Py_TYPE(obj.ptr())->tp_name;
}

void require_str_operand(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) {
        // The format matches the interpreter's own message, with the type name cut at 200
        // characters.
        raise_format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str",
                     type_name(value));
    }
}

void require_join_item(py::handle item, size_t index) {
    if (!PyUnicode_Check(item.ptr())) {
        raise_format(PyExc_TypeError, "sequence item %zu: expected str instance, %.80s found",
                     index, type_name(item));
    }
}

// Identity checks only: the method's __self__ must be self itself, and its function's native body
// must be impl. An override in a subclass gives a different body and so yields false.
bool is_bound_native(py::handle bound, py::handle self, Impl impl) {
    PyObject *method = bound.ptr();
    return PyMethod_Check(method) && PyMethod_GET_SELF(method) == self.ptr() &&
           native_impl(PyMethod_GET_FUNCTION(method)) == impl;
}

} // namespace tavrin::rt
