// Raising and passing on Python exceptions from C++ code.
#include "runtime/errors.h"

#include "runtime/stack_depth.h"

#include <cstdarg>

namespace tavrin::rt {

void prepare_error_handling() {
    // Creating the internals here makes any failure happen at import, with a normal stack, instead
    // of deep in a recursion.
    py::detail::get_internals();
}

// previous_ owns the new reference PyErr_GetHandledException returns until the destructor restores
// it and then drops it.
HandlingScope::HandlingScope(py::error_already_set &caught)
    : previous_(PyErr_GetHandledException()) {
    // The exception instance itself becomes the handled one; the C++ wrapper around it plays no
    // part.
    PyErr_SetHandledException(caught.value().ptr());
}

HandlingScope::HandlingScope(py::handle exception) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(exception.ptr());
}

HandlingScope::~HandlingScope() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

// Sets `exc` as the pending exception with the checks of Python's `raise exc`.
static void set_raised(PyObject *exc) {
    if (PyExceptionInstance_Check(exc)) {
        // An instance is raised with its own type, unchanged.
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
        return;
    }
    if (!PyExceptionClass_Check(exc)) {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
        return;
    }
    // A class is called with no arguments, as `raise ValueError` does. If that call fails, its
    // error stays pending and becomes what is raised.
    PyObject *instance = PyObject_CallNoArgs(exc);
    if (instance == nullptr) {
        return;
    }
    if (PyExceptionInstance_Check(instance)) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(instance)), instance);
    } else {
        // A class whose call returns something other than an exception, for example through a
        // custom __new__, gets the interpreter's TypeError instead.
        PyErr_Format(PyExc_TypeError,
                     "calling %R should have returned an instance of BaseException, not %s", exc,
                     Py_TYPE(instance)->tp_name);
    }
    // PyErr_SetObject keeps references of its own, so the instance made here is released.
    Py_DECREF(instance);
}

void raise_while_handling(py::handle exc, py::error_already_set &caught) {
    // The interpreter's own chaining then sets __context__ (and breaks cycles) as `raise` does.
    {
        // The pending exception is set while `caught` is still the handled one, so the interpreter
        // chains it as __context__. The scope closes before the throw, which restores the previous
        // handled exception first.
        HandlingScope scope(caught);
        set_raised(exc.ptr());
    }
    throw py::error_already_set();
}

void raise_instance(py::handle exc) {
    // There is no check here that exc is an instance; the caller must pass one, unlike
    // raise_while_handling.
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

void raise_format(py::handle type, const char *format, ...) {
    va_list args;
    va_start(args, format);
    PyErr_FormatV(type.ptr(), format, args);
    va_end(args);
    throw py::error_already_set();
}

PendingErrorScope::PendingErrorScope() {
    saved_.take();
}

PendingErrorScope::~PendingErrorScope() {
    // Whatever the C API calls raised inside the scope is discarded here, so put_back reinstates
    // exactly the exception saved at entry.
    PyErr_Clear();
    saved_.put_back();
}

RecursionGuard::RecursionGuard(const char *where) {
    // A nonzero result leaves a RecursionError pending. Because the constructor throws, the
    // destructor never runs, so leave_recursive_call is never paired with a failed enter.
    if (enter_recursive_call(where) != 0) {
        throw py::error_already_set();
    }
}

// Taking the exception clears it from the interpreter; value_ owns the new reference until pass_on
// hands it back.
CaughtException::CaughtException()
    : value_(py::reinterpret_steal<py::object>(compat::take_exception())) {}

bool CaughtException::matches(py::handle type) const {
    return PyErr_GivenExceptionMatches(value_.ptr(), type.ptr()) != 0;
}

void CaughtException::pass_on() {
    // release() hands ownership to raise_exception, which steals it, so value_ is left empty
    // afterwards.
    compat::raise_exception(value_.release().ptr());
    throw py::error_already_set();
}

} // namespace tavrin::rt
