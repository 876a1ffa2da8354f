// Class creation as a class statement does it: metaclass, __prepare__, namespace, call.
#include "runtime/classes.h"

#include "runtime/compat.h"
#include "runtime/errors.h"
#include "runtime/globals.h"
#include "runtime/objects.h"

namespace tavrin::rt {

// Starts from type and, for each base's metaclass, keeps the current winner if it already
// subclasses that metaclass, or takes the metaclass if it is more derived. Unrelated metaclasses
// raise TypeError. With bases (BaseModel,), BaseModel's metaclass replaces type; with no bases,
// type is kept.
static py::object most_derived_metaclass(const py::tuple &bases) {
    py::object winner =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    for (py::handle base : bases) {
        py::object meta =
            py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(base.ptr())));
        if (is_subclass(winner, meta)) {
            continue;
        }
        if (is_subclass(meta, winner)) {
            winner = meta;
            continue;
        }
        raise(PyExc_TypeError, "metaclass conflict: the metaclass of a derived class must be a "
                               "(non-strict) subclass of the metaclasses of all its bases");
    }
    return winner;
}

py::object make_class(py::handle globals, const char *name, const py::tuple &bases,
                      const std::function<void(py::object &ns)> &fill, const char *qualname) {
    py::object meta = most_derived_metaclass(bases);
    // The namespace is whatever the chosen metaclass's __prepare__ returns for this name and these
    // bases.
    py::object ns = meta.attr("__prepare__")(name, bases);
    // __module__ and __qualname__ are set before fill runs, so fill can override them.
    ns[py::str("__module__")] = lookup_global(globals, "__name__");
    ns[py::str("__qualname__")] = py::str(qualname ? qualname : name);
    fill(ns);
    // The metaclass is called with no keyword arguments.
    return meta(name, bases, ns);
}

py::handle lookup_in_mro(py::handle type, py::handle name) {
    // A class method called on anything else may pass that along: it has no MRO to search.
    if (!PyType_Check(type.ptr())) {
        return py::handle();
    }
    return compat::type_lookup(reinterpret_cast<PyTypeObject *>(type.ptr()), name.ptr());
}

} // namespace tavrin::rt
