// Raising and passing on Python exceptions from C++ code.
#include "runtime/errors.h"

namespace tavrin::rt {

void raise_while_handling(py::handle exc, py::error_already_set &caught) {
    // Make `caught` the handled exception for the moment of raising, so the interpreter's own
    // chaining sets __context__ (and breaks cycles) exactly as `raise` inside `except` does.
    PyObject *previous = PyErr_GetHandledException();
    PyErr_SetHandledException(caught.value().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
    throw py::error_already_set();
}

void raise(py::handle type, const std::string &message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

RecursionGuard::RecursionGuard(const char *where) {
    if (Py_EnterRecursiveCall(where) != 0) {
        throw py::error_already_set();
    }
}

} // namespace tavrin::rt
