// Small object operations with Python's exact semantics, errors passed on.
#include "runtime/objects.h"

#include "runtime/calls.h"
#include "runtime/errors.h"
#include "runtime/globals.h"

namespace tavrin::rt {

bool truthy(py::handle value) {
    // PyObject_IsTrue gives 1 or 0, or -1 with the error from __bool__ or __len__ pending; that
    // pending error is what the throw carries.
    int result = into_python([&] { return PyObject_IsTrue(value.ptr()); });
    if (result < 0) {
        throw py::error_already_set();
    }
    return result != 0;
}

void set_attribute(py::handle obj, py::handle name, py::handle value) {
    if (into_python([&] { return PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()); }) < 0) {
        throw py::error_already_set();
    }
}

bool is_subclass(py::handle derived, py::handle base) {
    // Same three-way result as truthy: -1 means __subclasscheck__ or the type check itself raised,
    // so a failure is never read as "not a subclass".
    int result = into_python([&] { return PyObject_IsSubclass(derived.ptr(), base.ptr()); });
    if (result < 0) {
        throw py::error_already_set();
    }
    return result != 0;
}

py::object getattr_or(py::handle obj, const char *name, py::handle fallback) {
    PyObject *value = into_python([&] { return PyObject_GetAttr(obj.ptr(), intern(name).ptr()); });
    if (value == nullptr) {
        // Any other error, such as one raised inside a property getter, stays pending and
        // propagates instead of turning into the fallback.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(fallback);
    }
    // PyObject_GetAttr returned a new reference, so it is stolen; the fallback is only borrowed,
    // so it gains its own reference.
    return py::reinterpret_steal<py::object>(value);
}

py::dict module_dict(py::handle module) {
    if (!PyModule_Check(module.ptr())) {
        raise_format(PyExc_TypeError, "expected a module, not %.200s",
                     Py_TYPE(module.ptr())->tp_name);
    }
    // PyModule_GetDict hands back a borrowed reference, so the dict is borrowed and the returned
    // handle owns a new one.
    return py::reinterpret_borrow<py::dict>(PyModule_GetDict(module.ptr()));
}

} // namespace tavrin::rt
