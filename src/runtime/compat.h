// What differs between the CPython versions the package builds for: the one file that tests the
// version, and the only one that calls CPython's private functions.
#pragma once

#include <pybind11/pybind11.h>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

namespace tavrin::rt::compat {

// ---- recursion -------------------------------------------------------------------------------

// Up to 3.11, Py_EnterRecursiveCall counts against sys.getrecursionlimit(), the counter Python
// frames use. From 3.12 on it counts against a fixed budget of C levels instead, so a lowered
// limit would no longer stop native recursion: the runtime counts its own levels against
// Py_GetRecursionLimit() there (stack_depth.cpp).
constexpr bool kNativeCallsCountAgainstLimit = PY_VERSION_HEX < 0x030C0000;

// ---- the pending exception ---------------------------------------------------------------------

// The pending exception, taken out of the interpreter as it is and put back the same way. From
// 3.12 on it is one object; PyErr_Fetch and PyErr_Restore, which split it in three, are
// deprecated there.
#if PY_VERSION_HEX >= 0x030C0000
class SavedError {
public:
    void take() { exception_ = PyErr_GetRaisedException(); }
    void put_back() {
        PyErr_SetRaisedException(exception_);
        exception_ = nullptr;
    }

private:
    PyObject *exception_ = nullptr;
};
#else
class SavedError {
public:
    void take() { PyErr_Fetch(&type_, &value_, &traceback_); }
    void put_back() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
    }

private:
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};
#endif

// The pending exception as `except` sees it: normalized, its traceback attached; a new
// reference, or null when none is pending. What `raise_exception` puts back.
inline PyObject *take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

// Makes `exception` (stolen; an instance taken by take_exception) the pending exception again,
// with the traceback it carries.
inline void raise_exception(PyObject *exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    if (exception == nullptr) {
        PyErr_Restore(nullptr, nullptr, nullptr);
        return;
    }
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(exception));
    Py_INCREF(type);
    PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
}

// ---- type and instance attributes --------------------------------------------------------------

// What `name` names in the namespace of `type` or the first class of its MRO that has it,
// without descriptors or __getattr__: borrowed, or null with no error set. Private on every
// version: no public call looks a name up along the MRO without binding it (3.14 still has only
// this and its twin returning a new reference, _PyType_LookupRef; CPython adds a public
// PyType_Lookup after 3.14). Static builtin types keep their namespace out of tp_dict from 3.12
// on, which this lookup reads wherever it is.
inline PyObject *type_lookup(PyTypeObject *type, PyObject *name) {
    return _PyType_Lookup(type, name);
}

// Where an instance keeps its __dict__ (made first if the instance keeps its attributes inline),
// or null for a type without one. Private on every version: the public PyObject_GenericGetDict
// gives the dict but also makes it for instances of types that keep none, and 3.14 has no other.
inline PyObject **instance_dict_slot(PyObject *obj) {
    return _PyObject_GetDictPtr(obj);
}

// The callable a classmethod object wraps (borrowed), read from the object's layout, which is
// the same from 3.11 to 3.13 and checked against the type's size; null when the layout differs
// (reading `__func__` is the public route, with an attribute lookup and a new reference).
inline PyObject *classmethod_callable(PyObject *descr) {
    struct Layout {
        PyObject_HEAD PyObject *callable;
        PyObject *dict;
    };
    static const bool known_layout = PyClassMethod_Type.tp_basicsize == sizeof(Layout);
    if (!known_layout || Py_TYPE(descr) != &PyClassMethod_Type) {
        return nullptr;
    }
    return reinterpret_cast<Layout *>(descr)->callable;
}

// ---- members of native types ---------------------------------------------------------------

// The member kinds of a PyMemberDef: in Python.h from 3.12 on, where structmember.h's names are
// deprecated.
#if PY_VERSION_HEX >= 0x030C0000
constexpr int kMemberPySsizeT = Py_T_PYSSIZET;
constexpr int kMemberReadOnly = Py_READONLY;
#else
constexpr int kMemberPySsizeT = T_PYSSIZET;
constexpr int kMemberReadOnly = READONLY;
#endif

// ---- building str ------------------------------------------------------------------------------

// A str built piece by piece without intermediate objects, by CPython's own writer. Private on
// 3.11 to 3.13, which have no public equivalent; 3.14 adds the public PyUnicodeWriter
// (PyUnicodeWriter_Create, _WriteStr, _WriteSubstring, _WriteASCII, _WriteChar, _Finish,
// _Discard), which replaces it there and deprecates this one.
class UnicodeWriter {
public:
    UnicodeWriter() {
        _PyUnicodeWriter_Init(&writer_);
        writer_.overallocate = 1;
    }
    ~UnicodeWriter() {
        if (!finished_) {
            _PyUnicodeWriter_Dealloc(&writer_);
        }
    }
    UnicodeWriter(const UnicodeWriter &) = delete;
    UnicodeWriter &operator=(const UnicodeWriter &) = delete;

    // Each returns 0, or -1 with the error pending.
    int write_substring(PyObject *str, Py_ssize_t begin, Py_ssize_t end) {
        return _PyUnicodeWriter_WriteSubstring(&writer_, str, begin, end);
    }
    int write_str(PyObject *str) { return _PyUnicodeWriter_WriteStr(&writer_, str); }
    int write_ascii(const char *text, Py_ssize_t size) {
        return _PyUnicodeWriter_WriteASCIIString(&writer_, text, size);
    }
    int write_char(Py_UCS4 ch) { return _PyUnicodeWriter_WriteChar(&writer_, ch); }
    // The str written (a new reference), or null with the error pending; the writer is spent.
    PyObject *finish() {
        finished_ = true;
        return _PyUnicodeWriter_Finish(&writer_);
    }

private:
    _PyUnicodeWriter writer_;
    bool finished_ = false;
};

} // namespace tavrin::rt::compat
