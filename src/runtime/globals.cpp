// Module globals read at call time, as the interpreter reads them for a running function.
#include "runtime/globals.h"

#include "runtime/calls.h"
#include "runtime/compat.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrin::rt {

// Each distinct text is interned once: the first call creates the str and caches it, and later
// calls with the same characters return the cached object.
py::handle intern(const char *text) {
    // Guarded by the GIL. The strings are deliberately immortal, so the keys can view their
    // UTF-8 text and a lookup allocates nothing.
    static std::unordered_map<std::string_view, PyObject *> table;
    auto found = table.find(text);
    if (found != table.end()) {
        return found->second;
    }
    PyObject *str = PyUnicode_InternFromString(text);
    const char *utf8 = str ? PyUnicode_AsUTF8(str) : nullptr;
    // A failure to intern or to read the UTF-8 text caches nothing and raises the Python error.
    if (utf8 == nullptr) {
        Py_XDECREF(str);
        throw py::error_already_set();
    }
    table.emplace(std::string_view(utf8), str);
    return str;
}

// Returns a new reference, or nullptr when the name is absent; only KeyError from a non-dict
// mapping counts as absent, and any other error propagates.
static PyObject *lookup_in(PyObject *mapping, PyObject *name) {
    if (PyDict_Check(mapping)) {
        PyObject *value = PyDict_GetItemWithError(mapping, name);
        if (value == nullptr && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        // PyDict_GetItemWithError lends its result, so it is increfed to match the owned result of
        // PyObject_GetItem.
        Py_XINCREF(value);
        return value;
    }
    PyObject *value = into_python([&] { return PyObject_GetItem(mapping, name); });
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
    }
    return value;
}

py::object lookup_global(py::handle globals, py::handle name) {
    if (PyObject *value = lookup_in(globals.ptr(), name.ptr())) {
        return py::reinterpret_steal<py::object>(value);
    }
    PyObject *builtins = PyDict_GetItemWithError(globals.ptr(), intern("__builtins__").ptr());
    if (builtins == nullptr && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (builtins != nullptr) {
        // A builtins module is searched through its dict; any other object is used as the mapping
        // itself.
        PyObject *space = PyModule_Check(builtins) ? PyModule_GetDict(builtins) : builtins;
        if (PyObject *value = lookup_in(space, name.ptr())) {
            return py::reinterpret_steal<py::object>(value);
        }
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
    // The NameError is taken out so its `name` attribute can be set, e.g. 'x' for a missing x; a
    // failure to set it is dropped and the NameError is still raised.
    PyObject *error = compat::take_exception();
    if (error != nullptr && PyObject_SetAttrString(error, "name", name.ptr()) < 0) {
        PyErr_Clear();
    }
    compat::raise_exception(error);
    throw py::error_already_set();
}

py::object lookup_global(py::handle globals, const char *name) {
    return lookup_global(globals, intern(name));
}

} // namespace tavrin::rt
