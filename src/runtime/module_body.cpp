// Module bodies that run statement by statement, with numbered lines for tracebacks.
#include "runtime/module_body.h"

#include "runtime/compat.h"
#include "runtime/errors.h"
#include "runtime/globals.h"
#include "runtime/objects.h"

#include <frameobject.h>

namespace tavrin::rt {

ModuleBody::ModuleBody(py::handle module) : ns_(module_dict(module)) {}

void ModuleBody::set(const char *name, py::handle value) {
    ns_[intern(name)] = value;
}

py::object ModuleBody::get(const char *name) const {
    return lookup_global(ns_, name);
}

py::object ModuleBody::import(const char *dotted) {
    PyObject *top = PyImport_ImportModuleLevel(dotted, ns_.ptr(), nullptr, nullptr, 0);
    if (top == nullptr) {
        throw py::error_already_set();
    }
    auto top_module = py::reinterpret_steal<py::object>(top);
    std::string path(dotted);
    std::string head = path.substr(0, path.find('.'));
    set(head.c_str(), top_module);
    return py::module_::import(dotted);
}

// The interpreter's own error for a missing name reads the module as well as it can: an error
// while reading its spec or its file only makes the message less precise, and is dropped.

static bool is_initializing(py::handle module) {
    int initializing = 0;
    if (PyObject *spec = PyObject_GetAttr(module.ptr(), intern("__spec__").ptr())) {
        if (PyObject *flag = PyObject_GetAttr(spec, intern("_initializing").ptr())) {
            initializing = PyObject_IsTrue(flag);
            Py_DECREF(flag);
        }
        Py_DECREF(spec);
    }
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return initializing > 0;
}

// The __file__ in the module's namespace, as PyModule_GetFilenameObject reads it; None when it
// is missing or no str.
static py::object file_of(py::handle module) {
    if (!PyModule_Check(module.ptr())) {
        return py::none();
    }
    PyObject *file =
        PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), intern("__file__").ptr());
    if (file == nullptr || !PyUnicode_Check(file)) {
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_borrow<py::object>(file);
}

py::object ModuleBody::from_import(const char *module, std::initializer_list<const char *> names,
                                   int level) {
    py::tuple fromlist(names.size());
    size_t i = 0;
    for (const char *name : names) {
        PyTuple_SET_ITEM(fromlist.ptr(), i++, intern(name).inc_ref().ptr());
    }
    PyObject *loaded =
        PyImport_ImportModuleLevel(module, ns_.ptr(), nullptr, fromlist.ptr(), level);
    if (loaded == nullptr) {
        throw py::error_already_set();
    }
    auto source = py::reinterpret_steal<py::object>(loaded);
    for (const char *name : names) {
        PyObject *value = PyObject_GetAttr(source.ptr(), intern(name).ptr());
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                throw py::error_already_set();
            }
            PyErr_Clear();
            // As the interpreter does: a submodule imported meanwhile may only be in sys.modules.
            py::str source_name = py::str(source.attr("__name__"));
            py::str full = py::str("{}.{}").format(source_name, name);
            PyObject *found = PyDict_GetItemWithError(PyImport_GetModuleDict(), full.ptr());
            if (found == nullptr) {
                if (PyErr_Occurred()) {
                    throw py::error_already_set();
                }
                py::object file = file_of(source);
                py::object message;
                if (!PyUnicode_Check(file.ptr())) {
                    message = py::str("cannot import name {!r} from {!r} (unknown location)")
                                  .format(name, source_name);
                } else if (is_initializing(source)) {
                    message = py::str("cannot import name {!r} from partially initialized module "
                                      "{!r} (most likely due to a circular import) ({})")
                                  .format(name, source_name, file);
                } else {
                    message = py::str("cannot import name {!r} from {!r} ({})")
                                  .format(name, source_name, file);
                }
                PyErr_SetImportError(message.ptr(), source_name.ptr(),
                                     PyUnicode_Check(file.ptr()) ? file.ptr() : nullptr);
                throw py::error_already_set();
            }
            value = Py_NewRef(found);
        }
        ns_[intern(name)] = py::reinterpret_steal<py::object>(value);
    }
    return source;
}

FunctionBuilder ModuleBody::def(const char *name, Impl impl) const {
    return FunctionBuilder(ns_, name, impl);
}

// The module's __file__ as UTF-8 for a traceback entry, read while the body's exception waits:
// text that UTF-8 cannot hold is written escaped, and a missing or odd __file__ gives
// "<unknown>", so the entry never replaces the exception it is for.
static std::string traceback_filename(py::handle ns) {
    PendingErrorScope pending;
    PyObject *file = PyDict_GetItemWithError(ns.ptr(), intern("__file__").ptr());
    if (file == nullptr || !PyUnicode_Check(file)) {
        return "<unknown>";
    }
    PyObject *encoded = PyUnicode_AsEncodedString(file, "utf-8", "backslashreplace");
    if (encoded == nullptr) {
        return "<unknown>";
    }
    std::string filename(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded));
    Py_DECREF(encoded);
    return filename;
}

namespace {

// Adds the entry `File "<filename>", line <line>, in <module>` to the pending exception's
// traceback, through an empty code object and a frame made for it. Whatever fails on the way
// leaves the exception as it was.
void add_traceback_entry(const std::string &filename, int line) {
    compat::SavedError pending;
    // Making the entry may run Python code (a codec of the file system encoding), which must
    // not run with an exception pending.
    pending.take();
    PyObject *frame = nullptr;
    if (PyCodeObject *code = PyCode_NewEmpty(filename.c_str(), "<module>", line)) {
        if (PyObject *globals = PyDict_New()) {
            frame = reinterpret_cast<PyObject *>(
                PyFrame_New(PyThreadState_Get(), code, globals, nullptr));
            Py_DECREF(globals);
        }
        Py_DECREF(code);
    }
    PyErr_Clear();
    pending.put_back();
    if (frame != nullptr) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame));
        Py_DECREF(frame);
    }
}

} // namespace

void run_body(py::handle module, BodyFn body) {
    ModuleBody state(module);
    PyObject *done = guarded([&] {
        body(state);
        return py::none();
    });
    if (done != nullptr) {
        Py_DECREF(done);
        return;
    }
    add_traceback_entry(traceback_filename(state.ns()), state.line());
    throw py::error_already_set();
}

} // namespace tavrin::rt
