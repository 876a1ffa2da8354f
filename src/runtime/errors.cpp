// Raising and passing on Python exceptions from C++ code.
#include "runtime/errors.h"

namespace tavrin::rt {

HandlingScope::HandlingScope(py::error_already_set &caught)
    : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(caught.value().ptr());
}

HandlingScope::~HandlingScope() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

void raise_while_handling(py::handle exc, py::error_already_set &caught) {
    // The interpreter's own chaining then sets __context__ (and breaks cycles) as `raise` does.
    {
        HandlingScope scope(caught);
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    }
    throw py::error_already_set();
}

void raise_instance(py::handle exc) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

void raise_from(py::handle exc, py::handle cause) {
    // Setting the cause also suppresses the context, as `from` does.
    PyException_SetCause(exc.ptr(), cause ? Py_NewRef(cause.ptr()) : Py_NewRef(Py_None));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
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
