// ConfigNode's validation result and the data dictionary collected from a tree of nodes.
#include "package/node/members.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

py::object get_validate_result_impl(Frame &f) {
    try {
        f[0].attr("model_validate")(f[1]);
    } catch (py::error_already_set &e) {
        if (!e.matches(f.global("ValidationError"))) {
            throw;
        }
        py::object result_type = f.global("ValidationResult");
        py::object detail = e.value().attr("errors")();
        return result_type("result"_a = false, "detail"_a = detail);
    }
    return f.global("ValidationResult")("result"_a = true);
}

py::object edit_data_dict_impl(Frame &) {
    return py::none();
}

py::object get_data_dict_impl(Frame &f) {
    py::handle self = f[0];
    py::object data_dict = f[1].is_none() ? py::dict() : py::reinterpret_borrow<py::object>(f[1]);
    self.attr("edit_data_dict")(data_dict);
    py::object fields = py::type::of(self).attr("model_fields").attr("items")();
    for (py::handle item : fields) {
        py::object value = py::getattr(self, item[py::int_(0)]);
        // Only a node's own fields lead further: containers are never searched.
        if (py::isinstance(value, f.global("ConfigNode"))) {
            value.attr("get_data_dict")(data_dict);
        }
    }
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
