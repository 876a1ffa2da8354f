// ConfigNode's metadata: title, documentation, comment text, and the validation hook.
#include "package/node/members.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

py::object get_title_impl(Frame &f) {
    py::handle cls = f[0];
    py::object name = cls.attr("__name__");
    py::object title = cls.attr("model_config").attr("get")("title", name);
    return truthy(title) ? title : py::str("");
}

py::object get_doc_impl(Frame &f) {
    py::object doc = f[0].attr("__doc__");
    return truthy(doc) ? doc : py::str("");
}

py::object get_comment_impl(Frame &f) {
    py::handle cls = f[0];
    py::object text = cls.attr("get_title")() + py::str("\n");
    text = text + cls.attr("get_doc")();
    return text.attr("strip")();
}

py::object doc_impl(Frame &f) {
    return f[0].attr("get_doc")();
}

py::object title_impl(Frame &f) {
    return f[0].attr("get_title")();
}

py::object verify_constraints_impl(Frame &) {
    return py::none();
}

py::object node_validator_impl(Frame &f) {
    f[0].attr("verify_constraints")();
    return py::reinterpret_borrow<py::object>(f[0]);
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
