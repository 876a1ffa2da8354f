// ConfigNode's validation result and the data dictionary collected from a tree of nodes.
#include "package/node/members.h"
#include "package/node/model_fields.h"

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
        if (is_exact_dict(error)) {
            ctx = exact_dict_get(error, ctx_key, py::none());
        } else {
            py::object get_method = getattr_or(error, "get", py::none());
            if (get_method.is_none()) {
                return;
            }
            ctx = call(get_method, ctx_key);
        }
        if (!py::isinstance<py::dict>(ctx)) {
            return;
        }
        replace_dict_values(ctx, [](py::handle value) {
            return is_exception(value) ? str_of(value) : py::object();
        });
    });
    return detail;
}

py::object get_validate_result_impl(Frame &f) {
    static const Name model_validate("model_validate"), errors("errors"),
        validation_error("ValidationError"), validation_result("ValidationResult");
    static const Keywords ok{"result"}, failed{"result", "detail"};
    py::handle cls = f[0], data = f[1];
    if (py::reinterpret_steal<py::object>(try_call_method(cls, model_validate, nullptr, data))) {
        return call(f.global(validation_result), ok, py::bool_(true));
    }
    CaughtException e;
    if (!e.matches(f.global(validation_error))) {
        e.pass_on();
    }
    // The result is built as inside `except ValidationError as e:`.
    HandlingScope handling(e.value());
    py::object result_type = f.global(validation_result);
    py::object detail = with_exception_texts(call_method(e.value(), errors));
    return call(result_type, failed, py::bool_(false), detail);
}

py::object edit_data_dict_impl(Frame &) {
    return py::none();
}

py::object get_data_dict_impl(Frame &f) {
    static const Name edit_data_dict("edit_data_dict"), get_data_dict("get_data_dict"),
        config_node("ConfigNode");
    py::handle self = f[0], init_data_dict = f[1];
    py::object data_dict =
        init_data_dict.is_none() ? py::dict() : py::reinterpret_borrow<py::object>(init_data_dict);
    call_method(self, edit_data_dict, data_dict);
    for_each_field(py::type::handle_of(self), [&](py::handle name, py::handle) {
        py::object value = field_value(self, name);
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
