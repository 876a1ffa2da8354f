// PyInit_tavrin: creates the package, makes its submodules importable and runs its body.
#include "module/importer.h"
#include "module/package_dir.h"
#include "package/bodies.h"
#include "runtime/errors.h"
#include "runtime/function.h"
#include "runtime/globals.h"

namespace tavrin::module {

namespace {

PyModuleDef package_def = {
    PyModuleDef_HEAD_INIT, "tavrin", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// After PyInit returns, the interpreter writes the extension's path as __file__ and importlib
// assigns its own __spec__. The package wears this class until then: the __spec__ assignment
// is where it puts its own __file__ back, keeps its own spec and becomes a plain module again.
int guard_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (value != nullptr && PyUnicode_Check(name) &&
        PyUnicode_CompareWithASCIIString(name, "__spec__") == 0) {
        PyObject *own_spec = PyDict_GetItemWithError(PyModule_GetDict(self), name);
        if (own_spec == nullptr && PyErr_Occurred()) {
            return -1;
        }
        if (own_spec != nullptr && own_spec != Py_None) {
            PyObject *origin = PyObject_GetAttrString(own_spec, "origin");
            if (origin == nullptr) {
                return -1;
            }
            int status = PyDict_SetItemString(PyModule_GetDict(self), "__file__", origin);
            Py_DECREF(origin);
            if (status < 0) {
                return -1;
            }
            // The interpreter has just kept a copy of the package's dict, extension path as
            // __file__ included, to rebuild the module from should it be imported again after
            // leaving sys.modules; importlib would then give it its own spec too. Without the
            // copy, such an import calls PyInit_tavrin again, like a first import.
            Py_CLEAR(package_def.m_base.m_copy);
            return PyObject_SetAttrString(self, "__class__",
                                          reinterpret_cast<PyObject *>(&PyModule_Type));
        }
    }
    return PyModule_Type.tp_setattro(self, name, value);
}

PyObject *guard_type() {
    static PyObject *type = [] {
        PyType_Slot slots[] = {
            {Py_tp_setattro, reinterpret_cast<void *>(guard_setattro)},
            {0, nullptr},
        };
        PyType_Spec spec = {"tavrin._InitializingPackage", 0, 0, Py_TPFLAGS_DEFAULT, slots};
        PyObject *bases = PyTuple_Pack(1, reinterpret_cast<PyObject *>(&PyModule_Type));
        PyObject *made = bases ? PyType_FromSpecWithBases(&spec, bases) : nullptr;
        Py_XDECREF(bases);
        return made;
    }();
    if (type == nullptr) {
        throw py::error_already_set();
    }
    return type;
}

void set_package_attributes(py::module_ &package) {
    py::dict ns = package.attr("__dict__");
    py::object name = package.attr("__name__");
    package.attr("__package__") = name;
    if (!ns.contains("__builtins__")) {
        ns["__builtins__"] = py::module_::import("builtins").attr("__dict__");
    }
    package.attr("__loader__") = importer();
    py::object spec = py::module_::import("importlib.machinery")
                          .attr("ModuleSpec")(name, importer(), py::arg("is_package") = true);
    package.attr("__spec__") = spec;
    package.attr("__doc__") = py::none();
    py::str file(module_file("__init__"));
    package.attr("__file__") = file;
    py::list path;
    path.append(py::str(package_dir()));
    package.attr("__path__") = path;
    spec.attr("origin") = file;
    spec.attr("has_location") = true;
    spec.attr("submodule_search_locations") = path;
    package.attr("__cached__") = py::none();
    // Other threads importing the package meanwhile wait for this import to finish.
    spec.attr("_initializing") = true;
}

// Leaves nothing half-made behind a failed import, so that a later one starts from the beginning.
// Runs while the import's own exception propagates: whatever fails here is dropped instead.
void forget_package(py::handle modules, py::handle name, py::handle package) {
    rt::PendingErrorScope keep_failure;
    if (PyDict_GetItemWithError(modules.ptr(), name.ptr()) == package.ptr()) {
        PyDict_DelItem(modules.ptr(), name.ptr());
    }
    PyObject *spec =
        PyDict_GetItemWithError(PyModule_GetDict(package.ptr()), rt::intern("__spec__").ptr());
    if (spec != nullptr && spec != Py_None) {
        PyObject_SetAttrString(spec, "_initializing", Py_False);
    }
}

py::object init_package() {
    rt::prepare_error_handling();
    rt::native_function_type();
    PyObject *created = PyModule_Create(&package_def);
    if (created == nullptr) {
        throw py::error_already_set();
    }
    auto package = py::reinterpret_steal<py::module_>(created);
    py::object name = package.attr("__name__");
    py::dict modules = py::reinterpret_borrow<py::dict>(PyImport_GetModuleDict());
    modules[name] = package;
    try {
        install_importer();
        set_package_attributes(package);
        rt::run_body(package, package::package_body);
    } catch (...) {
        forget_package(modules, name, package);
        throw;
    }
    package.attr("__spec__").attr("_initializing") = false;
    package.attr("__class__") = py::handle(guard_type());
    return std::move(package);
}

} // namespace

} // namespace tavrin::module

PyMODINIT_FUNC PyInit_tavrin(void) {
    return tavrin::rt::guarded([] { return tavrin::module::init_package(); });
}
