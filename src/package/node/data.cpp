// ConfigNode's validation result and the data dictionary collected from a tree of nodes.
#include "package/node/members.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

// pydantic puts the exception a validator raised (verify_constraints, for one) into an error's
// "ctx"; a result is data that must serialise, so it carries the exception's text instead, as
// pydantic's own JSON form of the errors does.
py::object with_exception_texts(py::object detail) {
    static const Name ctx_key("ctx");
    for_each(detail, [&](py::handle error) {
        py::object ctx;
        if (PyDict_CheckExact(error.ptr())) {
            // What error.get("ctx") gives for a plain dict, without a method call.
            PyObject *found = PyDict_GetItemWithError(error.ptr(), ctx_key.ptr());
            if (found == nullptr && PyErr_Occurred()) {
                throw py::error_already_set();
            }
            ctx = py::reinterpret_borrow<py::object>(found ? found : Py_None);
        } else {
            py::object get_method = getattr_or(error, "get", py::none());
            if (get_method.is_none()) {
                return;
            }
            ctx = call(get_method, ctx_key);
        }
        if (!PyDict_Check(ctx.ptr())) {
            return;
        }
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(ctx.ptr(), &pos, &key, &value)) {
            if (!PyExceptionInstance_Check(value)) {
                continue;
            }
            py::object held_key = py::reinterpret_borrow<py::object>(key);
            py::object text = owned(into_python([&] { return PyObject_Str(value); }));
            // Replacing a value keeps the dict's size, so the walk goes on where it was.
            if (PyDict_SetItem(ctx.ptr(), held_key.ptr(), text.ptr()) < 0) {
                throw py::error_already_set();
            }
        }
    });
    return detail;
}

py::object get_validate_result_impl(Frame &f) {
    static const Name model_validate("model_validate"), errors("errors"),
        validation_error("ValidationError"), validation_result("ValidationResult");
    static const Keywords ok{"result"}, failed{"result", "detail"};
    py::handle cls = f[0], data = f[1];
    PyObject *validated = try_call_method(cls, model_validate, nullptr, data);
    if (validated != nullptr) {
        Py_DECREF(validated);
        return call(f.global(validation_result), ok, py::handle(Py_True));
    }
    CaughtException e;
    if (!e.matches(f.global(validation_error))) {
        e.pass_on();
    }
    // The result is built as inside `except ValidationError as e:`.
    HandlingScope handling(e.value());
    py::object result_type = f.global(validation_result);
    py::object detail = with_exception_texts(call_method(e.value(), errors));
    return call(result_type, failed, py::handle(Py_False), detail);
}

py::object edit_data_dict_impl(Frame &) {
    return py::none();
}

// True when `descr` is pydantic's own `model_fields` descriptor (pydantic 2.11 on): a property
// written in Python whose getter returns `getattr(cls, "__pydantic_fields__", {})`. Recognised
// once by its getter's name, then by identity.
bool is_pydantic_model_fields(PyObject *descr) {
    static PyObject *known = nullptr;
    if (descr == known) {
        return true;
    }
    if (known != nullptr) {
        return false;
    }
    static const Name expected("BaseModel.model_fields");
    py::object type_name = getattr_or(py::type::handle_of(descr), "__name__", py::none());
    if (!type_name.equal(py::str("deprecated_instance_property"))) {
        return false;
    }
    py::object getter = getattr_or(getattr_or(descr, "fget", py::none()), "__func__", py::none());
    if (!getattr_or(getter, "__qualname__", py::none()).equal(expected)) {
        return false;
    }
    known = Py_NewRef(descr); // kept for good, as pydantic's class keeps it
    return true;
}

// `cls.model_fields`. pydantic's own descriptor costs a Python call per read; the table it
// returns is read directly instead, as its getter reads it. Anything else that a class or its
// metaclass puts under the name is read as it is.
py::object field_table(py::handle cls) {
    static const Name model_fields("model_fields"), pydantic_fields("__pydantic_fields__");
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    PyObject *descr = _PyType_Lookup(type, model_fields.ptr());
    if (descr == nullptr || _PyType_Lookup(Py_TYPE(cls.ptr()), model_fields.ptr()) != nullptr ||
        !is_pydantic_model_fields(descr)) {
        return attribute(cls, model_fields);
    }
    return attribute_or(cls, pydantic_fields, py::dict());
}

py::object get_data_dict_impl(Frame &f) {
    static const Name edit_data_dict("edit_data_dict"), get_data_dict("get_data_dict"),
        config_node("ConfigNode");
    py::handle self = f[0], init_data_dict = f[1];
    py::object data_dict =
        init_data_dict.is_none() ? py::dict() : py::reinterpret_borrow<py::object>(init_data_dict);
    call_method(self, edit_data_dict, data_dict);
    for_each_item(field_table(py::type::handle_of(self)), [&](py::handle name, py::handle) {
        py::object value = attribute(self, name);
        // Only a node's own fields lead further: containers are never searched.
        if (is_instance(value, f.global(config_node))) {
            call_method(value, get_data_dict, data_dict);
        }
    });
    return data_dict;
}

} // namespace

py::object get_validate_result(const ModuleBody &m) {
    return method(m, "get_validate_result", get_validate_result_impl)
        .doc(method_doc({"Validate the data and return the result.", "",
                         "Args:", "- data: The json data to be validated.", "",
                         "Returns:", "- The validation result."}))
        .param("cls")
        .param("data", m.get("dict"))
        .returns(m.get("ValidationResult"))
        .build();
}

py::object edit_data_dict(const ModuleBody &m) {
    return method(m, "edit_data_dict", edit_data_dict_impl)
        .doc(method_doc({"输入一个`data_dict`，调用该方法后，会向输入的 `data_dict`里添加元素",
                         "若有需要，请覆写该方法。"}))
        .param("self")
        .param("data_dict", m.get("dict"))
        .returns(py::none())
        .build();
}

py::object get_data_dict(const ModuleBody &m) {
    return method(m, "get_data_dict", get_data_dict_impl)
        .doc(method_doc({"输入一个 `data_dict`，",
                         "调用该方法后，会调用所有子节点的 `edit_data_dict` 方法向 `data_dict` "
                         "里添加元素"}))
        .param("self")
        .param("init_data_dict", m.get("dict"), py::none())
        .returns(m.get("dict"))
        .build();
}

} // namespace tavrin::package::node
