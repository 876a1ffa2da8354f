// Calls whose keyword arguments are gathered at run time, with the interpreter's errors.
#include "runtime/keyword_call.h"

#include "runtime/calls.h"
#include "runtime/errors.h"

namespace tavrin::rt {

py::object call_with_keywords(py::handle callable, py::tuple args, py::dict keywords,
                              const py::dict &more) {
    for (auto [key, value] : more) {
        int repeated = PyDict_Contains(keywords.ptr(), key.ptr());
        if (repeated < 0) {
            throw py::error_already_set();
        }
        if (repeated) {
            auto callee = py::reinterpret_steal<py::object>(_PyObject_FunctionStr(callable.ptr()));
            if (!callee) {
                throw py::error_already_set();
            }
            raise_format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'",
                         callee.ptr(), key.ptr());
        }
        keywords[key] = value;
    }
    return owned(
        into_python([&] { return PyObject_Call(callable.ptr(), args.ptr(), keywords.ptr()); }));
}

} // namespace tavrin::rt
