// Warnings placed at a line of a native module, as a Python statement there would raise them.
#include "runtime/warnings.h"

namespace tavrin::rt {

void warn_at_line(py::handle category, py::handle message, py::handle globals, int line) {
    py::module_::import("warnings");
    py::dict names = py::reinterpret_borrow<py::dict>(globals);
    py::object registry = names.attr("setdefault")("__warningregistry__", py::dict());
    py::object filename = names.attr("get")("__file__");
    if (!PyUnicode_Check(filename.ptr())) {
        filename = py::str("sys");
    }
    py::object module = names.attr("get")("__name__");
    if (PyErr_WarnExplicitObject(category.ptr(), message.ptr(), filename.ptr(), line,
                                 PyUnicode_Check(module.ptr()) ? module.ptr() : nullptr,
                                 registry.ptr()) < 0) {
        throw py::error_already_set();
    }
}

} // namespace tavrin::rt
