// Calls from native code into Python: names made once, vectorcall with keyword names as a tuple,
// and a thread that the interpreter ends at exit stopped before it unwinds a native frame.
#pragma once

#include <pybind11/pybind11.h>

#include <cxxabi.h>
#include <initializer_list>

namespace py = pybind11;

namespace tavrin::rt {

// On 3.11 a daemon thread that wants the GIL back once finalization has begun is ended with
// pthread_exit, which unwinds the C++ stack: the destructors of the native frames on the way
// would release references without the GIL while the main thread tears the interpreter down.
// Such a thread stops here for good instead; the process exits around it. Not declared
// noreturn: AddressSanitizer would prepare the stack for a function that never returns, a step
// that fails on a thread in the middle of pthread_exit.
void park_exiting_thread();

// Runs `op`, one C API call that may run Python code (and so give up and retake the GIL). The
// try block owns nothing, so a forced exit unwinds no native frame before it is caught here.
// The forced unwind carries no C++ object, so the catch binds its reference to null: the
// documented way to catch it, which UBSan would otherwise report (GCC exempts it only as a whole).
template <class Op>
__attribute__((no_sanitize("undefined"))) auto into_python(Op &&op) -> decltype(op()) {
    try {
        return op();
    } catch (abi::__forced_unwind &) {
        park_exiting_thread();
        __builtin_unreachable();
    }
}

// An attribute or method name, made once and kept for good: `static const Name name("get");`.
class Name {
public:
    explicit Name(const char *text);
    PyObject *ptr() const { return obj_; }
    operator py::handle() const { return obj_; }

private:
    PyObject *obj_;
};

// The keyword names of a call, made once: the last size() arguments are their values.
class Keywords {
public:
    Keywords(std::initializer_list<const char *> names);
    PyObject *ptr() const { return names_; }
    size_t size() const { return static_cast<size_t>(PyTuple_GET_SIZE(names_)); }

private:
    PyObject *names_;
};

// A new reference from the C API, or the pending error thrown.
py::object owned(PyObject *result);

// `callable(*args)`, the last `keywords.size()` of them passed by keyword.
template <class... Args>
py::object call_kw(py::handle callable, const Keywords *keywords, const Args &...args) {
    PyObject *argv[] = {nullptr, py::handle(args).ptr()...};
    const size_t nkw = keywords ? keywords->size() : 0;
    const size_t nargs = sizeof...(Args) - nkw;
    PyObject *kwnames = keywords ? keywords->ptr() : nullptr;
    return owned(into_python([&] {
        return PyObject_Vectorcall(callable.ptr(), argv + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   kwnames);
    }));
}

template <class... Args> py::object call(py::handle callable, const Args &...args) {
    return call_kw(callable, nullptr, args...);
}

template <class... Args>
py::object call(py::handle callable, const Keywords &keywords, const Args &...args) {
    return call_kw(callable, &keywords, args...);
}

// `cls.name(*args)` for a class: the attribute read as attribute() reads it, then called.
PyObject *class_method_call(PyObject *cls, PyObject *name, PyObject *const *args, size_t nargsf,
                            PyObject *kwnames);

// `args[0].name(*args[1:])` for any other object: PyObject_VectorcallMethod, with the method
// found without binding it also where the class adds __getattr__.
PyObject *instance_method_call(PyObject *name, PyObject *const *args, size_t nargsf,
                               PyObject *kwnames);

// What `obj.name` finds on the class of `obj` when the interpreter's own lookup would find it
// there (object's __getattribute__, and no instance attribute of that name); null otherwise,
// with no error pending. Borrowed: the class keeps it until the name is rebound.
PyObject *class_attribute(PyObject *obj, PyObject *name);

// `obj.name(*args)`, looked up now, without making a bound method where the type allows.
// A null result means the call raised; the error is pending.
template <class... Args>
PyObject *try_call_method(py::handle obj, const Name &name, const Keywords *keywords,
                          const Args &...args) {
    PyObject *argv[] = {nullptr, obj.ptr(), py::handle(args).ptr()...};
    const size_t nkw = keywords ? keywords->size() : 0;
    const size_t nargs = 1 + sizeof...(Args) - nkw;
    PyObject *kwnames = keywords ? keywords->ptr() : nullptr;
    if (PyType_Check(obj.ptr())) {
        return class_method_call(obj.ptr(), name.ptr(), argv + 2,
                                 (nargs - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    }
    return instance_method_call(name.ptr(), argv + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                kwnames);
}

template <class... Args>
py::object call_method(py::handle obj, const Name &name, const Args &...args) {
    return owned(try_call_method(obj, name, nullptr, args...));
}

template <class... Args>
py::object call_method(py::handle obj, const Name &name, const Keywords &keywords,
                       const Args &...args) {
    return owned(try_call_method(obj, name, &keywords, args...));
}

// `obj.name`. On a class whose metaclass adds __getattr__ to type's own lookup, that lookup is
// made directly and __getattr__ called on a miss, as the interpreter's slot wrapper does.
py::object attribute(py::handle obj, py::handle name);
// `getattr(obj, name, fallback)`, read as attribute() reads it.
py::object attribute_or(py::handle obj, py::handle name, py::handle fallback);
// `isinstance(obj, cls)`.
bool is_instance(py::handle obj, py::handle cls);
// `obj[key]`.
py::object item(py::handle obj, py::handle key);
// `obj[key] = value`.
void set_item(py::handle obj, py::handle key, py::handle value);
// `a + b`.
py::object add(py::handle a, py::handle b);
// `a - b`.
py::object subtract(py::handle a, py::handle b);
// `a == b`, `a <= b`, ... as an object: `op` is one of Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE.
py::object compare(py::handle a, py::handle b, int op);
// `format(value, "")`.
py::object format(py::handle value);
// `str(value)`.
py::object str_of(py::handle value);

// `for item in iterable: body(item)`; body takes a py::handle.
template <class Body> void for_each(py::handle iterable, Body &&body) {
    py::object it = owned(into_python([&] { return PyObject_GetIter(iterable.ptr()); }));
    for (;;) {
        PyObject *next = into_python([&] { return PyIter_Next(it.ptr()); });
        if (next == nullptr) {
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            return;
        }
        body(py::handle(owned(next)));
    }
}

// `for name, info in mapping.items(): body(name, info)`, with the pairs unpacked as Python
// unpacks them.
template <class Body> void for_each_item(py::handle mapping, Body &&body) {
    static const Name items("items");
    for_each(call_method(mapping, items), [&](py::handle pair) {
        if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
            body(py::handle(PyTuple_GET_ITEM(pair.ptr(), 0)),
                 py::handle(PyTuple_GET_ITEM(pair.ptr(), 1)));
            return;
        }
        py::object key = owned(into_python([&] { return PySequence_GetItem(pair.ptr(), 0); }));
        py::object value = owned(into_python([&] { return PySequence_GetItem(pair.ptr(), 1); }));
        body(py::handle(key), py::handle(value));
    });
}

} // namespace tavrin::rt
