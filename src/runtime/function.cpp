// The native function type: binding, introspection and descriptor behaviour of a Python function.
#include "runtime/function.h"

#include "runtime/calls.h"
#include "runtime/checks.h"
#include "runtime/classes.h"
#include "runtime/compat.h"
#include "runtime/errors.h"
#include "runtime/globals.h"
#include "runtime/stack_depth.h"

#include <array>

namespace tavrin::rt {

namespace {

// This bounds the parameters of one native function. call_binding sizes its fixed arrays by it,
// and FunctionBuilder::add refuses to go past it.
constexpr size_t kMaxParams = 16;

// Used only on objects of the type make_type creates: through that type's own slots, after
// is_native_function, or on a Frame's function.
NativeFunction *as_fn(PyObject *self) {
    return reinterpret_cast<NativeFunction *>(self);
}

// ---- binding arguments, with the interpreter's own error wording --------------------------

std::string quoted_names(const std::vector<PyObject *> &names) {
    // Names are joined as the interpreter joins them: two give "'a' and 'b'", three give "'a',
    // 'b', and 'c'".
    auto quote = [](PyObject *name) { return "'" + std::string(PyUnicode_AsUTF8(name)) + "'"; };
    std::string text;
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            text += n == 2 ? " and " : (i == n - 1 ? ", and " : ", ");
        }
        text += quote(names[i]);
    }
    return text;
}

[[noreturn]] void missing_arguments(NativeFunction *fn, const std::vector<PyObject *> &names,
                                    const char *kind) {
    // For example, "f() missing 2 required positional arguments: 'a' and 'b'".
    raise_format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %s", fn->qualname,
                 static_cast<Py_ssize_t>(names.size()), kind, names.size() == 1 ? "" : "s",
                 quoted_names(names).c_str());
}

[[noreturn]] void too_many_positional(NativeFunction *fn, Py_ssize_t given,
                                      const py::object *slots) {
    const Code &code = *fn->code;
    Py_ssize_t defcount = fn->defaults ? PyTuple_GET_SIZE(fn->defaults) : 0;
    // This counts keyword-only parameters already filled by keyword; the message reports them
    // separately from the positional count.
    Py_ssize_t kwonly_given = 0;
    for (size_t i = 0; i < code.kinds.size(); ++i) {
        if (code.kinds[i] == ParamKind::KeywordOnly && slots[i]) {
            ++kwonly_given;
        }
    }
    std::string sig;
    bool plural;
    // With 3 positional parameters and 1 default, given 5, the message reads "f() takes from 2 to
    // 3 positional arguments but 5 were given". With 1 parameter and no defaults, given 2, it
    // reads "takes 1 positional argument but 2 were given".
    if (defcount > 0) {
        plural = true;
        sig = "from " + std::to_string(code.positional - defcount) + " to " +
              std::to_string(code.positional);
    } else {
        plural = code.positional != 1;
        sig = std::to_string(code.positional);
    }
    std::string kwonly_sig;
    if (kwonly_given > 0) {
        // With keyword-only arguments filled, the tail becomes, for example, "but 2 positional
        // arguments (and 1 keyword-only argument) were given".
        kwonly_sig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(kwonly_given) + " keyword-only argument" +
                     (kwonly_given != 1 ? "s" : "") + ")";
    }
    raise_format(PyExc_TypeError, "%U() takes %s positional argument%s but %zd%s %s given",
                 fn->qualname, sig.c_str(), plural ? "s" : "", given, kwonly_sig.c_str(),
                 given == 1 && kwonly_given == 0 ? "was" : "were");
}

// Only positional-or-keyword and keyword-only names can be matched. A keyword that names the *args
// or **kwargs parameter gets -1, so it goes into **kwargs or is refused as unexpected.
Py_ssize_t find_keyword(const Code &code, PyObject *key) {
    // Interned names make identity the common case; equality covers the rest.
    for (size_t i = 0; i < code.names.size(); ++i) {
        if (code.kinds[i] != ParamKind::PositionalOrKeyword &&
            code.kinds[i] != ParamKind::KeywordOnly) {
            continue;
        }
        if (code.names[i].ptr() == key) {
            return static_cast<Py_ssize_t>(i);
        }
    }
    // The second pass compares by ==, which may run a str subclass's __eq__; that call can raise.
    for (size_t i = 0; i < code.names.size(); ++i) {
        if (code.kinds[i] != ParamKind::PositionalOrKeyword &&
            code.kinds[i] != ParamKind::KeywordOnly) {
            continue;
        }
        int eq = PyObject_RichCompareBool(code.names[i].ptr(), key, Py_EQ);
        if (eq < 0) {
            throw py::error_already_set();
        }
        if (eq) {
            return static_cast<Py_ssize_t>(i);
        }
    }
    return -1;
}

// Fills `slots` in the order of code.names: positionals first, then the *args tuple, then
// keywords, then the excess check, positional defaults and keyword-only defaults. Keyword values
// follow the nargs positionals in `args`, as vectorcall lays them out. Positional parameters come
// first in code.names because add keeps the kinds in order.
void bind(NativeFunction *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
          py::object *slots) {
    const Code &code = *fn->code;
    const Py_ssize_t n_pos = code.positional;
    // Positional arguments past n_pos go only into *args, or trigger the error below.
    for (Py_ssize_t i = 0; i < nargs && i < n_pos; ++i) {
        slots[i] = py::reinterpret_borrow<py::object>(args[i]);
    }
    if (code.varargs >= 0) {
        // When nargs is at most n_pos, extra is 0 and *args gets an empty tuple.
        Py_ssize_t extra = nargs > n_pos ? nargs - n_pos : 0;
        py::tuple rest(extra);
        for (Py_ssize_t i = 0; i < extra; ++i) {
            PyTuple_SET_ITEM(rest.ptr(), i, Py_NewRef(args[n_pos + i]));
        }
        slots[code.varargs] = std::move(rest);
    }
    // Made only for a **kwargs parameter: most calls need no dict at all.
    py::object extra_kwargs;
    if (code.varkw >= 0) {
        extra_kwargs = py::dict();
    }
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        PyObject *value = args[nargs + k];
        if (!PyUnicode_Check(key)) {
            raise_format(PyExc_TypeError, "%U() keywords must be strings", fn->qualname);
        }
        Py_ssize_t index = find_keyword(code, key);
        if (index < 0) {
            if (code.varkw < 0) {
                raise_format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             fn->qualname, key);
            }
            if (PyDict_SetItem(extra_kwargs.ptr(), key, value) < 0) {
                throw py::error_already_set();
            }
            continue;
        }
        // The slot is already filled by position or by an earlier keyword. For def f(a), the call
        // f(1, a=2) gives "got multiple values for argument 'a'".
        if (slots[index]) {
            raise_format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                         fn->qualname, key);
        }
        slots[index] = py::reinterpret_borrow<py::object>(value);
    }
    if (code.varkw >= 0) {
        slots[code.varkw] = std::move(extra_kwargs);
    }
    // This is checked only after keywords are bound, so the message can count keyword-only
    // arguments. As a result, an unexpected or duplicate keyword is reported before too many
    // positionals.
    if (nargs > n_pos && code.varargs < 0) {
        too_many_positional(fn, nargs, slots);
    }
    if (nargs < n_pos) {
        const Py_ssize_t defcount = fn->defaults ? PyTuple_GET_SIZE(fn->defaults) : 0;
        // This is the index of the first positional parameter with a default. With 3 parameters
        // and 1 default it is 2, so after the call f() only parameters 0 and 1 can be reported
        // missing.
        const Py_ssize_t first_default = n_pos - defcount;
        std::vector<PyObject *> missing;
        for (Py_ssize_t i = nargs; i < first_default; ++i) {
            if (!slots[i]) {
                missing.push_back(code.names[i].ptr());
            }
        }
        if (!missing.empty()) {
            missing_arguments(fn, missing, "positional");
        }
        // Defaults fill from max(nargs, first_default). In that example, f(1, 2) fills only slot
        // 2, taking defaults[0].
        for (Py_ssize_t i = std::max(nargs, first_default); i < n_pos; ++i) {
            if (!slots[i]) {
                slots[i] = py::reinterpret_borrow<py::object>(
                    PyTuple_GET_ITEM(fn->defaults, i - first_default));
            }
        }
    }
    std::vector<PyObject *> missing;
    for (size_t i = 0; i < code.kinds.size(); ++i) {
        if (code.kinds[i] != ParamKind::KeywordOnly || slots[i]) {
            continue;
        }
        // kwdefaults may have been replaced or removed through __kwdefaults__, so a name absent
        // from it makes the parameter required.
        if (fn->kwdefaults != nullptr) {
            PyObject *value = PyDict_GetItemWithError(fn->kwdefaults, code.names[i].ptr());
            if (value != nullptr) {
                slots[i] = py::reinterpret_borrow<py::object>(value);
                continue;
            }
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
        }
        missing.push_back(code.names[i].ptr());
    }
    if (!missing.empty()) {
        missing_arguments(fn, missing, "keyword-only");
    }
}

// A call that passes arguments by keyword, leaves some to their defaults or fills *args and
// **kwargs: bound into a frame of its own first. Out of line, so the common call below keeps a
// small stack frame.
__attribute__((noinline)) PyObject *call_binding(NativeFunction *fn, PyObject *const *args,
                                                 Py_ssize_t nargs, PyObject *kwnames) {
    return guarded([&]() -> py::object {
        const Code &code = *fn->code;
        // bound keeps the references alive for the whole call, while slots is the raw view Frame
        // reads. Only the first code.names.size() entries are set.
        std::array<py::object, kMaxParams> bound;
        bind(fn, args, nargs, kwnames, bound.data());
        std::array<PyObject *, kMaxParams> slots;
        for (size_t i = 0; i < code.names.size(); ++i) {
            slots[i] = bound[i].ptr();
        }
        Frame frame(fn, slots.data());
        return code.impl(frame);
    });
}

PyObject *fn_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    NativeFunction *fn = as_fn(self);
    // Every native call counts as one level, so recursion through user data stays bounded.
    if (enter_recursive_call(" while calling a native function") != 0) {
        return nullptr;
    }
    const Code &code = *fn->code;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *result;
    // The common call passes every parameter by position: the caller's array is the frame.
    if (kwnames == nullptr && nargs == code.positional && code.all_positional_or_keyword) {
        result = guarded([&]() -> py::object {
            Frame frame(fn, args);
            return code.impl(frame);
        });
    } else {
        result = call_binding(fn, args, nargs, kwnames);
    }
    // guarded never throws, so the level is left on both paths.
    leave_recursive_call();
    return result;
}

// ---- the type --------------------------------------------------------------------------------

int fn_traverse(PyObject *self, visitproc visit, void *arg) {
    NativeFunction *fn = as_fn(self);
    // Instances of a heap type hold a reference to it; fn_dealloc releases that reference last.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(fn->name);
    Py_VISIT(fn->qualname);
    Py_VISIT(fn->module);
    Py_VISIT(fn->doc);
    Py_VISIT(fn->annotations);
    Py_VISIT(fn->defaults);
    Py_VISIT(fn->kwdefaults);
    Py_VISIT(fn->globals);
    Py_VISIT(fn->closure);
    Py_VISIT(fn->dict);
    return 0;
}

// name, qualname and code are left set because repr and the getters read them without null checks;
// only fn_dealloc clears them.
int fn_clear(PyObject *self) {
    NativeFunction *fn = as_fn(self);
    Py_CLEAR(fn->module);
    Py_CLEAR(fn->doc);
    Py_CLEAR(fn->annotations);
    Py_CLEAR(fn->defaults);
    Py_CLEAR(fn->kwdefaults);
    Py_CLEAR(fn->globals);
    Py_CLEAR(fn->closure);
    Py_CLEAR(fn->dict);
    return 0;
}

void fn_dealloc(PyObject *self) {
    NativeFunction *fn = as_fn(self);
    // The object is untracked first, so the collector never sees it half torn down.
    PyObject_GC_UnTrack(self);
    if (fn->weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    fn_clear(self);
    Py_CLEAR(fn->name);
    Py_CLEAR(fn->qualname);
    // code is owned by the object; build allocates a fresh copy with new.
    delete fn->code;
    fn->code = nullptr;
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    // The type is released after tp_free, because tp_free belongs to that type and the instance
    // was keeping it alive.
    Py_DECREF(type);
}

PyObject *fn_repr(PyObject *self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

PyObject *fn_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    // Looked up on the class, or with a None instance, the function is returned itself; on any
    // other instance a bound method is made.
    if (obj == nullptr || obj == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, obj);
}

// Getters and setters mirror those of Python functions, with the same type checks.
PyObject *get_name(PyObject *self, void *) {
    return Py_NewRef(as_fn(self)->name);
}
int set_str(PyObject **slot, PyObject *value, const char *what) {
    // A null value means deletion, which is refused with the same TypeError.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}
int set_name(PyObject *self, PyObject *value, void *) {
    return set_str(&as_fn(self)->name, value, "__name__");
}
PyObject *get_qualname(PyObject *self, void *) {
    return Py_NewRef(as_fn(self)->qualname);
}
int set_qualname(PyObject *self, PyObject *value, void *) {
    return set_str(&as_fn(self)->qualname, value, "__qualname__");
}
PyObject *get_any(PyObject *value) {
    return Py_NewRef(value ? value : Py_None);
}
PyObject *get_module(PyObject *self, void *) {
    return get_any(as_fn(self)->module);
}
int set_module(PyObject *self, PyObject *value, void *) {
    // Deletion stores None instead of clearing the field.
    Py_XSETREF(as_fn(self)->module, Py_XNewRef(value ? value : Py_None));
    return 0;
}
PyObject *get_doc(PyObject *self, void *) {
    return get_any(as_fn(self)->doc);
}
int set_doc(PyObject *self, PyObject *value, void *) {
    Py_XSETREF(as_fn(self)->doc, Py_XNewRef(value ? value : Py_None));
    return 0;
}
PyObject *get_annotations(PyObject *self, void *) {
    NativeFunction *fn = as_fn(self);
    // An empty dict is made on first read and kept, so __annotations__ never reads None and later
    // edits to it persist.
    if (fn->annotations == nullptr) {
        fn->annotations = PyDict_New();
        if (fn->annotations == nullptr) {
            return nullptr;
        }
    }
    return Py_NewRef(fn->annotations);
}
int set_annotations(PyObject *self, PyObject *value, void *) {
    // None and deletion both clear the field.
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_fn(self)->annotations, Py_XNewRef(value));
    return 0;
}
PyObject *get_defaults(PyObject *self, void *) {
    return get_any(as_fn(self)->defaults);
}
int set_defaults(PyObject *self, PyObject *value, void *) {
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    // More defaults than positional parameters would make first_default negative in bind and
    // get_signature.
    if (value != nullptr && PyTuple_GET_SIZE(value) > as_fn(self)->code->positional) {
        PyErr_SetString(PyExc_ValueError, "__defaults__ has more values than parameters");
        return -1;
    }
    Py_XSETREF(as_fn(self)->defaults, Py_XNewRef(value));
    return 0;
}
PyObject *get_kwdefaults(PyObject *self, void *) {
    return get_any(as_fn(self)->kwdefaults);
}
int set_kwdefaults(PyObject *self, PyObject *value, void *) {
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_fn(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}
PyObject *get_globals(PyObject *self, void *) {
    // NULL only once the collector has cleared the function; Python functions read None then.
    return get_any(as_fn(self)->globals);
}

// The inspect.Signature is rebuilt on every access from code, defaults, kwdefaults and annotations
// as they are at that moment. Each kind is read by name from inspect.Parameter.
PyObject *get_signature(PyObject *self, void *) {
    return guarded([&]() -> py::object {
        static const Name parameter_name("Parameter"), empty_name("empty"),
            signature_name("Signature");
        static const Keywords parameter_options{"default", "annotation"},
            signature_options{"return_annotation"};
        NativeFunction *fn = as_fn(self);
        const Code &code = *fn->code;
        py::object inspect = owned(into_python([] { return PyImport_ImportModule("inspect"); }));
        py::object parameter = attribute(inspect, parameter_name);
        py::object empty = attribute(parameter, empty_name);
        // get_annotations returns a new reference and makes the dict if the function has none.
        py::dict annotations = py::reinterpret_steal<py::dict>(get_annotations(self, nullptr));
        if (!annotations) {
            throw py::error_already_set();
        }
        auto annotation_of = [&](py::handle name) -> py::object {
            PyObject *value = PyDict_GetItemWithError(annotations.ptr(), name.ptr());
            if (value == nullptr && PyErr_Occurred()) {
                throw py::error_already_set();
            }
            return value ? py::reinterpret_borrow<py::object>(value) : empty;
        };
        // Our own reference: building a Parameter runs Python code, which may replace them.
        py::object defaults = py::reinterpret_borrow<py::object>(fn->defaults);
        const Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults.ptr()) : 0;
        const Py_ssize_t first_default = code.positional - defcount;
        py::list params;
        for (size_t i = 0; i < code.names.size(); ++i) {
            py::handle name = code.names[i];
            py::object default_value = empty;
            const char *kind = "POSITIONAL_OR_KEYWORD";
            switch (code.kinds[i]) {
            case ParamKind::PositionalOrKeyword:
                // Defaults align with the last positional parameters: with 3 positionals and 2
                // defaults, first_default is 1 and parameter 2 gets defaults[1].
                if (static_cast<Py_ssize_t>(i) >= first_default) {
                    default_value = py::reinterpret_borrow<py::object>(
                        PyTuple_GET_ITEM(defaults.ptr(), i - first_default));
                }
                break;
            case ParamKind::VarPositional:
                kind = "VAR_POSITIONAL";
                break;
            case ParamKind::KeywordOnly:
                kind = "KEYWORD_ONLY";
                if (fn->kwdefaults != nullptr) {
                    if (PyObject *value = PyDict_GetItemWithError(fn->kwdefaults, name.ptr())) {
                        default_value = py::reinterpret_borrow<py::object>(value);
                    } else if (PyErr_Occurred()) {
                        throw py::error_already_set();
                    }
                }
                break;
            case ParamKind::VarKeyword:
                kind = "VAR_KEYWORD";
                break;
            }
            params.append(call(parameter, parameter_options, name,
                               attribute(parameter, intern(kind)), default_value,
                               annotation_of(name)));
        }
        // A missing "return" annotation gives Parameter.empty, the same marker used for absent
        // parameter annotations.
        return call(attribute(inspect, signature_name), signature_options, params,
                    annotation_of(intern("return")));
    });
}

// __globals__ and __signature__ have no setter, so assigning either raises AttributeError.
PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickled by reference to the qualified name, so that pickle, copy and deepcopy treat the
// function as they treat a Python function (copies are the function itself).
PyObject *fn_reduce(PyObject *self, PyObject *) {
    // Pickle takes a returned str as a name to look up, within the module named by __module__.
    return Py_NewRef(as_fn(self)->qualname);
}

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// PyType_FromSpec reads these three members to set the type's vectorcall, __dict__ and weakref
// offsets; the __dict__ entry in fn_getset depends on the dict offset.
PyMemberDef fn_members[] = {
    {"__vectorcalloffset__", compat::kMemberPySsizeT, offsetof(NativeFunction, vectorcall),
     compat::kMemberReadOnly, nullptr},
    {"__dictoffset__", compat::kMemberPySsizeT, offsetof(NativeFunction, dict),
     compat::kMemberReadOnly, nullptr},
    {"__weaklistoffset__", compat::kMemberPySsizeT, offsetof(NativeFunction, weakreflist),
     compat::kMemberReadOnly, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject *make_type() {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void *>(fn_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void *>(fn_traverse)},
        {Py_tp_clear, reinterpret_cast<void *>(fn_clear)},
        {Py_tp_repr, reinterpret_cast<void *>(fn_repr)},
        {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void *>(fn_descr_get)},
        {Py_tp_getset, fn_getset},
        {Py_tp_methods, fn_methods},
        {Py_tp_members, fn_members},
        {0, nullptr},
    };
    // Instances are made only by FunctionBuilder::build, since instantiation from Python is
    // refused. The method-descriptor flag lets method calls skip the bound method, and tp_call
    // routes ordinary calls to the vectorcall slot.
    PyType_Spec spec = {
        "tavrin.native_function",
        sizeof(NativeFunction),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
            Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION |
            Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    PyObject *type = PyType_FromSpec(&spec);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    return reinterpret_cast<PyTypeObject *>(type);
}

} // namespace

PyTypeObject *native_function_type() {
    // Made once and kept: it outlives a failed import of the package and its retry.
    static PyTypeObject *type = make_type();
    return type;
}

bool is_native_function(py::handle obj) {
    return Py_IS_TYPE(obj.ptr(), native_function_type());
}

Impl native_impl(py::handle obj) {
    // Anything other than a native function gives a null Impl.
    return is_native_function(obj) ? as_fn(obj.ptr())->code->impl : nullptr;
}

namespace {

// "f() argument 'name' must be <expected>, not <type>", the wording of the interpreter's own
// functions.
[[noreturn]] void refuse_argument(NativeFunction *fn, size_t i, py::handle value,
                                  const char *expected) {
    // For example, "f() argument 'path' must be str, not int".
    raise_format(PyExc_TypeError, "%U() argument '%U' must be %s, not %.200s", fn->qualname,
                 fn->code->names[i].ptr(), expected, type_name(value));
}

} // namespace

py::str Frame::str_argument(size_t i) const {
    py::handle value = slots_[i];
    if (!PyUnicode_Check(value.ptr())) {
        refuse_argument(fn_, i, value, "str");
    }
    return py::reinterpret_borrow<py::str>(value);
}

py::handle Frame::path_argument(size_t i) const {
    static const Name fspath("__fspath__");
    py::handle value = slots_[i];
    PyObject *obj = value.ptr();
    // open() tries a file descriptor first, for anything with __index__.
    const bool names_file = PyUnicode_Check(obj) || PyBytes_Check(obj) ||
                            lookup_in_mro(py::type::handle_of(value), fspath);
    // Anything with __index__ is refused, bools and ints included, even when it also defines
    // __fspath__. An accepted value is returned without conversion.
    if (!names_file || PyIndex_Check(obj)) {
        refuse_argument(fn_, i, value, "str, bytes or os.PathLike");
    }
    return value;
}

py::handle Frame::closure(size_t i) const {
    // There is no bounds check: i must index the tuple given to FunctionBuilder::closure.
    return PyTuple_GET_ITEM(fn_->closure, static_cast<Py_ssize_t>(i));
}

py::object Frame::global(const char *name) const {
    return lookup_global(fn_->globals, name);
}

py::object Frame::global(const Name &name) const {
    return lookup_global(fn_->globals, name);
}

// ---- the builder ---------------------------------------------------------------------------

FunctionBuilder::FunctionBuilder(py::handle globals, const char *name, Impl impl)
    : globals_(globals), name_(name), qualname_(name) {
    code_.impl = impl;
}

FunctionBuilder &FunctionBuilder::qualname(const std::string &qualname) {
    qualname_ = qualname;
    return *this;
}

FunctionBuilder &FunctionBuilder::doc(const char *text) {
    doc_ = py::str(text);
    return *this;
}

FunctionBuilder &FunctionBuilder::doc(py::object text) {
    doc_ = std::move(text);
    return *this;
}

void FunctionBuilder::add(const char *name, ParamKind kind, py::object annotation) {
    if (code_.names.size() >= kMaxParams) {
        throw std::logic_error("too many parameters for a native function");
    }
    // Kinds must be added in non-decreasing ParamKind order; bind relies on positional parameters
    // coming first. Names are interned so find_keyword's identity pass usually matches.
    if (!code_.kinds.empty() && code_.kinds.back() > kind) {
        throw std::logic_error("parameters declared out of order");
    }
    py::handle key = intern(name);
    if (kind != ParamKind::PositionalOrKeyword) {
        // Any other kind disables the fast path in fn_vectorcall.
        code_.all_positional_or_keyword = false;
    }
    code_.names.push_back(py::reinterpret_borrow<py::object>(key));
    code_.kinds.push_back(kind);
    if (annotation) {
        annotations_[key] = annotation;
    }
}

FunctionBuilder &FunctionBuilder::param(const char *name, py::object annotation,
                                        py::object default_value) {
    // This is the same rule as Python's "non-default argument follows default argument".
    if (!default_value && !defaults_.empty()) {
        throw std::logic_error("a parameter without default follows one with a default");
    }
    add(name, ParamKind::PositionalOrKeyword, std::move(annotation));
    ++code_.positional;
    if (default_value) {
        defaults_.append(default_value);
    }
    return *this;
}

FunctionBuilder &FunctionBuilder::varargs(const char *name, py::object annotation) {
    add(name, ParamKind::VarPositional, std::move(annotation));
    // This is the index of *args in names, which bind uses as its slot.
    code_.varargs = static_cast<Py_ssize_t>(code_.names.size() - 1);
    return *this;
}

FunctionBuilder &FunctionBuilder::kwonly(const char *name, py::object annotation,
                                         py::object default_value) {
    add(name, ParamKind::KeywordOnly, std::move(annotation));
    if (default_value) {
        // Keyed by the same interned str stored in code_.names, which bind uses for the lookup.
        kwdefaults_[intern(name)] = default_value;
    }
    return *this;
}

FunctionBuilder &FunctionBuilder::varkw(const char *name, py::object annotation) {
    add(name, ParamKind::VarKeyword, std::move(annotation));
    code_.varkw = static_cast<Py_ssize_t>(code_.names.size() - 1);
    return *this;
}

FunctionBuilder &FunctionBuilder::returns(py::object annotation) {
    annotations_[intern("return")] = std::move(annotation);
    return *this;
}

FunctionBuilder &FunctionBuilder::closure(py::tuple values) {
    closure_ = std::move(values);
    return *this;
}

// Each build copies the Code, but the doc, annotations and kwdefaults objects are shared with the
// builder rather than copied, so functions built twice from one builder share them.
py::object FunctionBuilder::build() {
    PyTypeObject *type = native_function_type();
    // PyType_GenericAlloc zero-fills the object, so fields not set below, such as dict and
    // weakreflist, start null.
    PyObject *obj = PyType_GenericAlloc(type, 0);
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    auto result = py::reinterpret_steal<py::object>(obj);
    NativeFunction *fn = as_fn(obj);
    fn->vectorcall = fn_vectorcall;
    fn->code = new Code(code_);
    fn->name = py::str(name_).release().ptr();
    fn->qualname = py::str(qualname_).release().ptr();
    fn->module = lookup_global(globals_, "__name__").release().ptr();
    fn->doc = doc_.inc_ref().ptr();
    fn->annotations = annotations_.inc_ref().ptr();
    // An empty defaults tuple is stored as null, which bind and get_signature read as no defaults.
    fn->defaults = defaults_.empty() ? nullptr : py::tuple(defaults_).release().ptr();
    fn->kwdefaults = kwdefaults_.empty() ? nullptr : kwdefaults_.inc_ref().ptr();
    fn->globals = globals_.inc_ref().ptr();
    fn->closure = closure_ ? closure_.inc_ref().ptr() : nullptr;
    return result;
}

} // namespace tavrin::rt
