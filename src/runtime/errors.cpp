// Raising and passing on Python exceptions from C++ code.
#include "runtime/errors.h"

namespace tavrin::rt {

HandlingScope::HandlingScope(py::error_already_set &caught)
    : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(caught.value().ptr());
}

HandlingScope::HandlingScope(py::handle exception) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(exception.ptr());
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

void raise(py::handle type, const std::string &message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

RecursionGuard::RecursionGuard(const char *where) {
    if (Py_EnterRecursiveCall(where) != 0) {
        throw py::error_already_set();
    }
}

CaughtException::CaughtException() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    type_ = py::reinterpret_steal<py::object>(type);
    value_ = py::reinterpret_steal<py::object>(value);
    traceback_ = py::reinterpret_steal<py::object>(traceback);
}

bool CaughtException::matches(py::handle type) const {
    return PyErr_GivenExceptionMatches(value_.ptr(), type.ptr()) != 0;
}

void CaughtException::pass_on() {
    PyErr_Restore(type_.release().ptr(), value_.release().ptr(), traceback_.release().ptr());
    throw py::error_already_set();
}

} // namespace tavrin::rt
