// ConfigNode's metadata: title, documentation, comment text, and the validation hook.
#include "package/node/members.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

// `cls.model_config.get(key, fallback)`; a plain dict is read directly, as dict.get reads it.
py::object config_get(py::handle config, py::handle key, py::handle fallback) {
    static const Name get("get");
    if (!is_exact_dict(config)) {
        return call_method(config, get, key, fallback);
    }
    return exact_dict_get(config, key, fallback);
}

py::object get_title_impl(Frame &f) {
    static const Name name_attr("__name__"), model_config("model_config"), title_key("title"),
        empty("");
    py::handle cls = f[0];
    py::object name = attribute(cls, name_attr);
    py::object title = config_get(attribute(cls, model_config), title_key, name);
    return truthy(title) ? title : py::reinterpret_borrow<py::object>(empty);
}

py::object get_doc_impl(Frame &f) {
    static const Name doc_attr("__doc__"), empty("");
    py::handle cls = f[0];
    py::object doc = attribute(cls, doc_attr);
    return truthy(doc) ? doc : py::reinterpret_borrow<py::object>(empty);
}

py::object get_comment_impl(Frame &f) {
    static const Name get_title("get_title"), get_doc("get_doc"), line_break("\n"), strip("strip");
    py::handle cls = f[0];
    py::object text = add(call_method(cls, get_title), line_break);
    text = add(text, call_method(cls, get_doc));
    return call_method(text, strip);
}

py::object doc_impl(Frame &f) {
    static const Name get_doc("get_doc");
    py::handle self = f[0];
    return call_method(self, get_doc);
}

py::object title_impl(Frame &f) {
    static const Name get_title("get_title");
    py::handle self = f[0];
    return call_method(self, get_title);
}

py::object verify_constraints_impl(Frame &) {
    return py::none();
}

py::object node_validator_impl(Frame &f) {
    static const Name verify_constraints("verify_constraints");
    py::handle self = f[0];
    // Most nodes keep the base hook, which does nothing: found as it is, it need not be called.
    // The lookup itself still runs on every node, so an override or a rebinding is seen at once.
    PyObject *hook =
        into_python([&] { return class_attribute(self.ptr(), verify_constraints.ptr()); });
    if (hook == nullptr || native_impl(hook) != verify_constraints_impl) {
        call_method(self, verify_constraints);
    }
    return py::reinterpret_borrow<py::object>(self);
}

} // namespace

py::object get_title(const ModuleBody &m) {
    return method(m, "get_title", get_title_impl)
        .doc("Get the title of the class from the model_config attribute.")
        .param("cls")
        .returns(m.get("str"))
        .build();
}

py::object get_doc(const ModuleBody &m) {
    return method(m, "get_doc", get_doc_impl).param("cls").returns(m.get("str")).build();
}

py::object get_comment(const ModuleBody &m) {
    return method(m, "get_comment", get_comment_impl).param("cls").returns(m.get("str")).build();
}

py::object doc(const ModuleBody &m) {
    return method(m, "doc", doc_impl).doc("alias of get_doc()").param("self").build();
}

py::object title(const ModuleBody &m) {
    return method(m, "title", title_impl).doc("alias of get_title()").param("self").build();
}

py::object verify_constraints(const ModuleBody &m) {
    return method(m, "verify_constraints", verify_constraints_impl)
        .doc(method_doc({"验证约束条件。如需定义，请覆写该方法；",
                         "本方法会在实例化时自动调用；若验证不通过，请抛出异常；",
                         "如果需要表示跨节点的约束条件，请在其最近的共同父节点中定义。"}))
        .param("self")
        .returns(py::none())
        .build();
}

py::object node_validator(const ModuleBody &m) {
    return method(m, "_node_validator", node_validator_impl).param("self").build();
}

} // namespace tavrin::package::node
