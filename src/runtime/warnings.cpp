// Warnings placed at a line of a native module, as a Python statement there would raise them.
#include "runtime/warnings.h"

#include "runtime/calls.h"

namespace tavrin::rt {

void warn_at_line(py::handle category, py::handle message, py::handle globals, int line) {
    static const Name setdefault("setdefault"), get("get"), registry_key("__warningregistry__"),
        file_key("__file__"), name_key("__name__");
    owned(into_python([] { return PyImport_ImportModule("warnings"); }));
    // setdefault creates the module's __warningregistry__ when it is missing, so the record of
    // warnings already shown lasts from one call to the next.
    py::object registry = call_method(globals, setdefault, registry_key, py::dict());
    py::object filename = call_method(globals, get, file_key);
    // A __file__ that is missing (get gives None) or is not a str falls back to "sys".
    if (!PyUnicode_Check(filename.ptr())) {
        filename = py::str("sys");
    }
    py::object module = call_method(globals, get, name_key);
    // A negative result means a filter raised, for instance one that turns this warning into an
    // error; that exception propagates.
    if (into_python([&] {
            return PyErr_WarnExplicitObject(category.ptr(), message.ptr(), filename.ptr(), line,
                                            PyUnicode_Check(module.ptr()) ? module.ptr() : nullptr,
                                            registry.ptr());
        }) < 0) {
        throw py::error_already_set();
    }
}

} // namespace tavrin::rt
