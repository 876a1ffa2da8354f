// The native function type: every function, method, closure and decorator of the package.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace tavrin::rt {

enum class ParamKind { PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };

class Frame;
class Name;
using Impl = py::object (*)(Frame &);

// What a call binds: parameter names and kinds, and the C++ body. Defaults and annotations live
// on the function object, as they do for Python functions, so they can be read and replaced.
struct Code {
    std::vector<py::object> names; // interned str, in signature order
    std::vector<ParamKind> kinds;
    Py_ssize_t positional = 0;             // positional-or-keyword parameters, the first ones
    Py_ssize_t varargs = -1;               // index of *args, or -1
    Py_ssize_t varkw = -1;                 // index of **kwargs, or -1
    bool all_positional_or_keyword = true; // every parameter is positional-or-keyword
    Impl impl = nullptr;
};

struct NativeFunction {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *annotations; // dict or NULL
    PyObject *defaults;    // tuple or NULL
    PyObject *kwdefaults;  // dict or NULL
    PyObject *globals;     // the defining module's dict
    PyObject *closure;     // tuple or NULL
    PyObject *dict;
    PyObject *weakreflist;
    Code *code;
};

// The arguments of one call, in signature order, plus what the body needs from its function.
class Frame {
public:
    // `slots` are borrowed: the caller's arguments, or values the call keeps alive meanwhile.
    Frame(NativeFunction *fn, PyObject *const *slots) : fn_(fn), slots_(slots) {}

    py::handle operator[](size_t i) const { return slots_[i]; }
    // Argument `i` for a body that reads it as a str (its characters, natively): anything else
    // is a TypeError naming the function and the parameter, as the interpreter words it.
    py::str str_argument(size_t i) const;
    // Argument `i` for a body that opens it as a file name: str, bytes or os.PathLike. Anything
    // else is a TypeError naming the parameter, an integer above all, which open() would take as
    // a file descriptor to read and then close (standard input for 0).
    py::handle path_argument(size_t i) const;
    py::handle closure(size_t i) const;
    // A module global of the defining module, looked up now (then builtins, else NameError).
    py::object global(const char *name) const;
    py::object global(const Name &name) const;
    py::handle globals() const { return fn_->globals; }

private:
    NativeFunction *fn_;
    PyObject *const *slots_;
};

// Declares a function the way a `def` statement does; build() makes the object.
class FunctionBuilder {
public:
    FunctionBuilder(py::handle globals, const char *name, Impl impl);

    FunctionBuilder &qualname(const std::string &qualname);
    FunctionBuilder &doc(const char *text);
    FunctionBuilder &doc(py::object text);
    FunctionBuilder &param(const char *name, py::object annotation = {},
                           py::object default_value = {});
    FunctionBuilder &varargs(const char *name, py::object annotation = {});
    FunctionBuilder &kwonly(const char *name, py::object annotation = {},
                            py::object default_value = {});
    FunctionBuilder &varkw(const char *name, py::object annotation = {});
    FunctionBuilder &returns(py::object annotation);
    FunctionBuilder &closure(py::tuple values);
    py::object build();

private:
    void add(const char *name, ParamKind kind, py::object annotation);

    py::handle globals_;
    std::string name_;
    std::string qualname_;
    py::object doc_ = py::none();
    Code code_;
    py::dict annotations_;
    py::list defaults_;
    py::dict kwdefaults_;
    py::object closure_;
};

PyTypeObject *native_function_type();
bool is_native_function(py::handle obj);
// The C++ body behind a native function, or nullptr: lets a caller skip the Python call
// when it knows the object is exactly one of the package's own functions.
Impl native_impl(py::handle obj);

} // namespace tavrin::rt
