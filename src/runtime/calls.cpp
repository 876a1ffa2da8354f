// Calls from native code into Python: names made once, vectorcall with keyword names as a tuple,
// and a thread that the interpreter ends at exit stopped before it unwinds a native frame.
#include "runtime/calls.h"

#include "runtime/globals.h"

#include <unistd.h>

namespace tavrin::rt {

void park_exiting_thread() {
    // The catch that called this never ends: ending it would resume the unwinding, and leaving it
    // without rethrowing would abort the process.
    for (;;) {
        pause();
    }
}

Name::Name(const char *text) : obj_(intern(text).ptr()) {}

Keywords::Keywords(std::initializer_list<const char *> names) {
    py::tuple tuple(names.size());
    Py_ssize_t i = 0;
    for (const char *name : names) {
        PyTuple_SET_ITEM(tuple.ptr(), i++, intern(name).inc_ref().ptr());
    }
    // Kept for good, like the names in it.
    names_ = tuple.release().ptr();
}

py::object owned(PyObject *result) {
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

py::object attribute(py::handle obj, py::handle name) {
    return owned(into_python([&] { return PyObject_GetAttr(obj.ptr(), name.ptr()); }));
}

bool is_instance(py::handle obj, py::handle cls) {
    int result = into_python([&] { return PyObject_IsInstance(obj.ptr(), cls.ptr()); });
    if (result < 0) {
        throw py::error_already_set();
    }
    return result != 0;
}

py::object add(py::handle a, py::handle b) {
    return owned(into_python([&] { return PyNumber_Add(a.ptr(), b.ptr()); }));
}

py::object equals(py::handle a, py::handle b) {
    return owned(into_python([&] { return PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ); }));
}

py::object format(py::handle value) {
    static const Name empty("");
    return owned(into_python([&] { return PyObject_Format(value.ptr(), empty.ptr()); }));
}

} // namespace tavrin::rt
