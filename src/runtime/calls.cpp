// Calls from native code into Python: names made once, vectorcall with keyword names as a tuple,
// and a thread that the interpreter ends at exit stopped before it unwinds a native frame.
#include "runtime/calls.h"

#include "runtime/compat.h"
#include "runtime/function.h"
#include "runtime/globals.h"

namespace tavrin::rt {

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

namespace {

// True when `cls`'s metaclass defines __getattr__ but keeps type's own __getattribute__, as
// pydantic's does: the interpreter then reaches type's lookup through a slot wrapper that calls
// __getattribute__ as a Python method, several times slower than the lookup itself.
bool behind_getattr_hook(PyObject *cls) {
    static const Name getattribute("__getattribute__");
    static PyObject *const type_getattribute =
        compat::type_lookup(&PyType_Type, getattribute.ptr());
    PyTypeObject *meta = Py_TYPE(cls);
    if (meta == &PyType_Type || meta->tp_getattro == PyType_Type.tp_getattro) {
        return false;
    }
    return compat::type_lookup(meta, getattribute.ptr()) == type_getattribute;
}

// What the slot wrapper does after type's lookup misses: the metaclass's __getattr__.
PyObject *metaclass_getattr(PyObject *cls, PyObject *name) {
    static const Name getattr_name("__getattr__");
    PyObject *hook = compat::type_lookup(Py_TYPE(cls), getattr_name.ptr());
    if (hook == nullptr) {
        return nullptr; // the AttributeError stays pending
    }
    PyErr_Clear();
    Py_INCREF(hook);
    PyObject *result;
    descrgetfunc get = Py_TYPE(hook)->tp_descr_get;
    if (get == nullptr) {
        result = PyObject_CallOneArg(hook, name);
    } else {
        PyObject *bound = get(hook, cls, reinterpret_cast<PyObject *>(Py_TYPE(cls)));
        result = bound ? PyObject_CallOneArg(bound, name) : nullptr;
        Py_XDECREF(bound);
    }
    Py_DECREF(hook);
    return result;
}

PyObject *get_attribute(PyObject *obj, PyObject *name) {
    if (!PyType_Check(obj) || !behind_getattr_hook(obj)) {
        return PyObject_GetAttr(obj, name);
    }
    PyObject *result = PyType_Type.tp_getattro(obj, name);
    if (result == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return metaclass_getattr(obj, name);
    }
    return result;
}

} // namespace

py::object attribute(py::handle obj, py::handle name) {
    return owned(into_python([&] { return get_attribute(obj.ptr(), name.ptr()); }));
}

py::object attribute_or(py::handle obj, py::handle name, py::handle fallback) {
    PyObject *value = into_python([&] { return get_attribute(obj.ptr(), name.ptr()); });
    if (value != nullptr) {
        return py::reinterpret_steal<py::object>(value);
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

namespace {

// True when `type` keeps object's own __getattribute__ (pydantic's models add only __getattr__).
bool generic_getattribute(PyTypeObject *type) {
    static const Name getattribute("__getattribute__");
    static PyObject *const object_getattribute =
        compat::type_lookup(&PyBaseObject_Type, getattribute.ptr());
    return compat::type_lookup(type, getattribute.ptr()) == object_getattribute;
}

// The function a classmethod wraps when binding it to a class only makes a method of it (a
// Python function or one of the package's), so that calling it with the class first is the
// same call; null otherwise.
PyObject *plain_class_function(PyObject *descr) {
    PyObject *callable = compat::classmethod_callable(descr);
    if (callable == nullptr ||
        (!PyFunction_Check(callable) && Py_TYPE(callable) != native_function_type())) {
        return nullptr;
    }
    return callable;
}

constexpr size_t kMaxClassCallArgs = 8;

// Calls `function(cls, *args[1:])`, where args[0] is the instance the method was looked up on
// and `total` (positional and keyword values together) at most kMaxClassCallArgs.
PyObject *call_with_class(PyObject *function, PyObject *cls, PyObject *const *args, size_t total,
                          size_t nargsf, PyObject *kwnames) {
    PyObject *argv[kMaxClassCallArgs + 1];
    argv[1] = cls;
    for (size_t i = 1; i < total; ++i) {
        argv[i + 1] = args[i];
    }
    return into_python([&] {
        return PyObject_Vectorcall(function, argv + 1,
                                   PyVectorcall_NARGS(nargsf) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   kwnames);
    });
}

} // namespace

PyObject *class_attribute(PyObject *obj, PyObject *name) {
    PyTypeObject *type = Py_TYPE(obj);
    if (type->tp_getattro != PyObject_GenericGetAttr && !generic_getattribute(type)) {
        return nullptr;
    }
    PyObject *descr = compat::type_lookup(type, name);
    if (descr == nullptr) {
        return nullptr;
    }
    PyObject **dict = compat::instance_dict_slot(obj);
    if (dict != nullptr && *dict != nullptr) {
        PyObject *own = PyDict_GetItemWithError(*dict, name);
        if (own != nullptr || PyErr_Occurred()) {
            PyErr_Clear();
            return nullptr;
        }
    }
    return descr;
}

PyObject *instance_method_call(PyObject *name, PyObject *const *args, size_t nargsf,
                               PyObject *kwnames) {
    PyObject *descr = into_python([&] { return class_attribute(args[0], name); });
    if (descr != nullptr) {
        // The class keeps the descriptor only as long as nobody rebinds the name meanwhile.
        py::object held = py::reinterpret_borrow<py::object>(descr);
        if (PyType_HasFeature(Py_TYPE(descr), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
            return into_python([&] { return PyObject_Vectorcall(descr, args, nargsf, kwnames); });
        }
        // A classmethod called through an instance: the interpreter would bind its function
        // to the class first.
        PyObject *function = plain_class_function(descr);
        const size_t total = PyVectorcall_NARGS(nargsf) +
                             (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0);
        if (function != nullptr && total <= kMaxClassCallArgs) {
            return call_with_class(function, reinterpret_cast<PyObject *>(Py_TYPE(args[0])), args,
                                   total, nargsf, kwnames);
        }
    }
    return into_python([&] { return PyObject_VectorcallMethod(name, args, nargsf, kwnames); });
}

PyObject *class_method_call(PyObject *cls, PyObject *name, PyObject *const *args, size_t nargsf,
                            PyObject *kwnames) {
    PyObject *method = into_python([&] { return get_attribute(cls, name); });
    if (method == nullptr) {
        return nullptr;
    }
    PyObject *result =
        into_python([&] { return PyObject_Vectorcall(method, args, nargsf, kwnames); });
    Py_DECREF(method);
    return result;
}

bool is_instance(py::handle obj, py::handle cls) {
    int result = into_python([&] { return PyObject_IsInstance(obj.ptr(), cls.ptr()); });
    if (result < 0) {
        throw py::error_already_set();
    }
    return result != 0;
}

py::object item(py::handle obj, py::handle key) {
    return owned(into_python([&] { return PyObject_GetItem(obj.ptr(), key.ptr()); }));
}

void set_item(py::handle obj, py::handle key, py::handle value) {
    if (into_python([&] { return PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()); }) < 0) {
        throw py::error_already_set();
    }
}

py::object add(py::handle a, py::handle b) {
    return owned(into_python([&] { return PyNumber_Add(a.ptr(), b.ptr()); }));
}

py::object subtract(py::handle a, py::handle b) {
    return owned(into_python([&] { return PyNumber_Subtract(a.ptr(), b.ptr()); }));
}

py::object compare(py::handle a, py::handle b, int op) {
    return owned(into_python([&] { return PyObject_RichCompare(a.ptr(), b.ptr(), op); }));
}

py::object format(py::handle value) {
    static const Name empty("");
    return owned(into_python([&] { return PyObject_Format(value.ptr(), empty.ptr()); }));
}

py::object str_of(py::handle value) {
    return owned(into_python([&] { return PyObject_Str(value.ptr()); }));
}

} // namespace tavrin::rt
