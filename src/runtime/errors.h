// Raising and passing on Python exceptions from C++ code.
#pragma once

#include "runtime/compat.h"
#include "runtime/stack_depth.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

namespace py = pybind11;

namespace tavrin::rt {

// `isinstance(value, BaseException)`, as the interpreter tests what it may raise.
inline bool is_exception(py::handle value) {
    return PyExceptionInstance_Check(value.ptr());
}

// Makes, at import, what pybind11 needs to let go of a caught Python exception: its internals,
// which it would otherwise make when the first py::error_already_set is destroyed. That may be
// at the bottom of a recursion, where making them fails, and pybind11 formats that failure with
// str(), which fails there too, and formats that failure again, until the stack overflows.
void prepare_error_handling();

// Runs a C++ body and turns whatever it throws back into a pending Python exception.
// Python exceptions pass unchanged: type, value, traceback and __context__.
template <class F> PyObject *guarded(F &&body) {
    try {
        return std::forward<F>(body)().release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return nullptr;
}

// Runs `body` and gives back the Python exception it raised, if any, for the caller to handle
// after the catch block has ended. Library code handles Python errors this way rather than
// inside catch blocks: a daemon thread that calls into Python at interpreter exit is stopped by
// catching its forced unwind (calls.h), which libstdc++ cannot do while another exception is
// being handled, and terminates the process instead.
template <class Body> std::optional<py::error_already_set> failure_of(Body &&body) {
    try {
        std::forward<Body>(body)();
    } catch (py::error_already_set &e) {
        return e;
    }
    return std::nullopt;
}

// Makes `caught` the exception being handled for the life of the scope, as inside Python's
// `except ... as e:`: what is raised meanwhile gets it as __context__, and sys.exc_info() sees it.
class HandlingScope {
public:
    explicit HandlingScope(py::error_already_set &caught);
    explicit HandlingScope(py::handle exception);
    ~HandlingScope();
    HandlingScope(const HandlingScope &) = delete;
    HandlingScope &operator=(const HandlingScope &) = delete;

private:
    PyObject *previous_;
};

// Raises `exc` as Python's `raise exc` would inside `except` for `caught`: `caught` becomes the
// __context__ of what is raised, an exception class is instantiated, and anything else gives the
// interpreter's TypeError.
[[noreturn]] void raise_while_handling(py::handle exc, py::error_already_set &caught);

// Raises `exc` (an exception instance), as a Python `raise exc`.
[[noreturn]] void raise_instance(py::handle exc);

// Raises `exc` (an exception instance) with `cause` as its __cause__, as `raise exc from cause`.
[[noreturn]] void raise_from(py::handle exc, py::handle cause);

// Raises a fresh exception of `type` with `message`, as a Python `raise type(message)`.
[[noreturn]] void raise(py::handle type, const std::string &message);

// The same with a message made by PyUnicode_FromFormat (%U, %R, %S and %.200s for type names),
// for messages that quote Python objects.
[[noreturn]] void raise_format(py::handle type, const char *format, ...);

// Keeps the pending exception aside for the life of the scope, so that C API calls made meanwhile
// see none, and puts it back at the end; what those calls raise is dropped.
class PendingErrorScope {
public:
    PendingErrorScope();
    ~PendingErrorScope();
    PendingErrorScope(const PendingErrorScope &) = delete;
    PendingErrorScope &operator=(const PendingErrorScope &) = delete;

private:
    compat::SavedError saved_;
};

// Scoped enter_recursive_call, so deep user data gives RecursionError, not a stack overflow.
class RecursionGuard {
public:
    explicit RecursionGuard(const char *where);
    ~RecursionGuard() { leave_recursive_call(); }
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
};

// The pending exception, taken as `except` takes it: normalized, its traceback attached. For a
// failure path that only tests the type, without the cost of py::error_already_set.
class CaughtException {
public:
    CaughtException();
    py::handle value() const { return value_; }
    // `isinstance(exception, type)` as `except type:` tests it.
    bool matches(py::handle type) const;
    // Lets the exception go on, unchanged.
    [[noreturn]] void pass_on();

private:
    py::object value_;
};

} // namespace tavrin::rt
