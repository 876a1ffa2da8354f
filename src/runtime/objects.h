// Small object operations with Python's exact semantics, errors passed on.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::rt {

// Exact type checks for plain data, as the interpreter's own fast paths make them.
inline bool is_exact_str(py::handle value) {
    return PyUnicode_CheckExact(value.ptr());
}
inline bool is_exact_int(py::handle value) {
    return PyLong_CheckExact(value.ptr());
}
inline bool is_exact_float(py::handle value) {
    return PyFloat_CheckExact(value.ptr());
}
inline bool is_bool(py::handle value) {
    return PyBool_Check(value.ptr());
}

// `bool(value)`: an error raised by __bool__ or __len__ propagates.
bool truthy(py::handle value);

// `getattr(obj, name, fallback)`: only AttributeError gives the fallback.
py::object getattr_or(py::handle obj, const char *name, py::handle fallback);

// `obj.name = value`: a __setattr__ written in Python (a model's validation) may run.
void set_attribute(py::handle obj, py::handle name, py::handle value);

// `issubclass(derived, base)`: an error raised by __subclasscheck__ propagates.
bool is_subclass(py::handle derived, py::handle base);

// The cyclic garbage collector paused for the life of the scope, where it was running: building
// a large tree of new objects otherwise sets off collections that scan every one of them again
// and again. Nothing is lost; the next collection after the scope finds what it would have.
class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) {
            PyGC_Enable();
        }
    }
    CollectorPause(const CollectorPause &) = delete;
    CollectorPause &operator=(const CollectorPause &) = delete;

private:
    bool was_enabled_;
};

// A module's namespace; TypeError for anything that is not a module.
py::dict module_dict(py::handle module);

} // namespace tavrin::rt
