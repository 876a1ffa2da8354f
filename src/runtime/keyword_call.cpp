// Calls whose keyword arguments are gathered at run time, with the interpreter's errors.
#include "runtime/keyword_call.h"

#include "runtime/calls.h"
#include "runtime/errors.h"

namespace tavrin::rt {

namespace {

// How the interpreter names a callable in its call errors: `module.qualname()`, `qualname()` for
// builtins or a callable without a module, str(callable) without a qualified name.
py::object function_str(py::handle callable) {
    static const Name qualname_name("__qualname__"), module_name("__module__");
    static const Name builtins("builtins");
    py::object qualname = attribute_or(callable, qualname_name, py::none());
    if (qualname.is_none()) {
        return str_of(callable);
    }
    py::object module = attribute_or(callable, module_name, py::none());
    if (!module.is_none()) {
        const int other = into_python(
            [&] { return PyObject_RichCompareBool(module.ptr(), builtins.ptr(), Py_NE); });
        if (other < 0) {
            throw py::error_already_set();
        }
        if (other > 0) {
            return owned(PyUnicode_FromFormat("%S.%S()", module.ptr(), qualname.ptr()));
        }
    }
    return owned(PyUnicode_FromFormat("%S()", qualname.ptr()));
}

} // namespace

py::object call_with_keywords(py::handle callable, py::tuple args, py::dict keywords,
                              const py::dict &more) {
    for (auto [key, value] : more) {
        int repeated = PyDict_Contains(keywords.ptr(), key.ptr());
        if (repeated < 0) {
            throw py::error_already_set();
        }
        if (repeated) {
            py::object callee = function_str(callable);
            raise_format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'",
                         callee.ptr(), key.ptr());
        }
        keywords[key] = value;
    }
    return owned(
        into_python([&] { return PyObject_Call(callable.ptr(), args.ptr(), keywords.ptr()); }));
}

} // namespace tavrin::rt
