// The finder and loader that serve the package's modules from the extension file.
#include "module/importer.h"

#include "module/package_dir.h"
#include "package/bodies.h"
#include "runtime/errors.h"
#include "runtime/globals.h"
#include "runtime/objects.h"

#include <string>

namespace tavrin::module {

namespace {

struct Embedded {
    const char *name;
    const char *leaf; // file name stem under the package directory
    rt::BodyFn body;
};

const Embedded kModules[] = {
    {"tavrin", "__init__", package::package_body},
    {"tavrin.node", "node", package::node_body},
    {"tavrin.leaf", "leaf", package::leaf_body},
    {"tavrin.cli", "cli", package::cli_body},
    {"tavrin.decorators", "decorators", package::decorators_body},
    {"tavrin.utils", "utils", package::utils_body},
    {"tavrin._command", "_command", package::command_body},
};

// Compared without encoding `name`: any str may be asked for, lone surrogates included.
const Embedded *find_embedded(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) {
        return nullptr;
    }
    for (const Embedded &entry : kModules) {
        if (PyUnicode_CompareWithASCIIString(name.ptr(), entry.name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

PyObject *find_spec(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    return rt::guarded([&]() -> py::object {
        if (nargs < 1 || nargs > 3 || !PyUnicode_Check(args[0])) {
            rt::raise(PyExc_TypeError, "find_spec(fullname, path=None, target=None)");
        }
        const Embedded *entry = find_embedded(args[0]);
        // The package itself is the extension file: the path finders load it.
        if (entry == nullptr || entry->body == package::package_body) {
            return py::none();
        }
        py::object spec = py::module_::import("importlib.machinery")
                              .attr("ModuleSpec")(py::handle(args[0]), py::handle(self),
                                                  py::arg("origin") = module_file(entry->leaf));
        spec.attr("has_location") = true;
        return spec;
    });
}

PyObject *create_module(PyObject *, PyObject *) {
    Py_RETURN_NONE;
}

PyObject *run_body_of(PyObject *, PyObject *module) {
    return rt::guarded([&]() -> py::object {
        py::object name = py::handle(module).attr("__name__");
        const Embedded *entry = find_embedded(name);
        if (entry == nullptr) {
            rt::raise_format(PyExc_ImportError, "no embedded module named %R", name.ptr());
        }
        rt::run_body(module, entry->body);
        return py::none();
    });
}

PyMethodDef run_body_def = {"_run_body", run_body_of, METH_O, nullptr};

PyObject *exec_module(PyObject *, PyObject *module) {
    return rt::guarded([&]() -> py::object {
        exec_body(module);
        return py::none();
    });
}

PyMethodDef importer_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_spec)),
     METH_FASTCALL, nullptr},
    {"create_module", create_module, METH_O, nullptr},
    {"exec_module", exec_module, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject *make_importer() {
    PyType_Slot slots[] = {
        {Py_tp_methods, importer_methods},
        {0, nullptr},
    };
    PyType_Spec spec = {"tavrin.EmbeddedImporter", sizeof(PyObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    PyObject *type = PyType_FromSpec(&spec);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    PyObject *obj = PyObject_CallNoArgs(type);
    Py_DECREF(type);
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    return obj;
}

} // namespace

py::handle importer() {
    // One object for the life of the process: it survives a failed import and its retry.
    static PyObject *instance = make_importer();
    return instance;
}

void install_importer() {
    py::list meta_path = py::module_::import("sys").attr("meta_path");
    if (!meta_path.contains(importer())) {
        meta_path.insert(0, importer());
    }
}

void exec_body(py::handle module) {
    py::dict ns = rt::module_dict(module);
    if (!ns.contains("__builtins__")) {
        ns["__builtins__"] = py::handle(PyEval_GetBuiltins());
    }
    if (!py::str(module.attr("__name__")).equal(py::str("tavrin"))) {
        // importlib derives a bytecode path from the ".py" origin; there is none.
        ns["__cached__"] = py::none();
    }
    static PyObject *runner = [] {
        PyObject *made = PyCFunction_New(&run_body_def, nullptr);
        if (made == nullptr) {
            throw py::error_already_set(); // the next import tries again
        }
        return made;
    }();
    // Through importlib's marker frame, so failing bodies show no importlib frames.
    py::module_::import("importlib._bootstrap")
        .attr("_call_with_frames_removed")(py::handle(runner), module);
}

} // namespace tavrin::module
