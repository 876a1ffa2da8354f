// tavrin.node: the module body, and the ConfigNode class assembled from its services.
#include "package/bodies.h"
#include "package/node/members.h"

namespace tavrin::package {

using namespace rt;

namespace {

// Resolves the first directory listed in the tavrin package's `__path__`, then reads
// `static/index.html` under it as UTF-8 text.
py::object read_ui_html(ModuleBody &m) {
    py::object package_dir = m.get("tavrin").attr("__path__")[py::int_(0)];
    py::object page =
        m.get("Path")(package_dir).attr("resolve")() / py::str("static") / py::str("index.html");
    return page.attr("read_text")("encoding"_a = "utf-8");
}

// Creates ConfigNode as a BaseModel subclass. Class-level members go into the namespace before
// creation, and instance methods are attached to the finished class.
py::object make_config_node(ModuleBody &m) {
    // Decorators resolve as in a class body: the namespace first, then globals and builtins.
    auto decorator = [&](py::object &ns, const char *name) -> py::object {
        if (ns.contains(name)) {
            return ns[py::str(name)];
        }
        return m.get(name);
    };
    // The hooks exist before the class does, and their owner slot is filled only after make_class
    // returns.
    node::SubclassHooks hooks = node::subclass_hooks(m);
    py::object cls =
        make_class(m.ns(), "ConfigNode", py::make_tuple(m.get("BaseModel")), [&](py::object &ns) {
            ns["__doc__"] = "";
            ns["get_title"] = decorator(ns, "classmethod")(node::get_title(m));
            ns["get_doc"] = decorator(ns, "classmethod")(node::get_doc(m));
            ns["get_comment"] = decorator(ns, "classmethod")(node::get_comment(m));
            ns["doc"] = decorator(ns, "property")(node::doc(m));
            ns["title"] = decorator(ns, "property")(node::title(m));
            ns["model_validate_yaml"] = decorator(ns, "classmethod")(node::model_validate_yaml(m));
            ns["model_validate_yaml_text"] =
                decorator(ns, "classmethod")(node::model_validate_yaml_text(m));
            ns["mock"] = decorator(ns, "classmethod")(node::mock(m));
            ns["mock_with_default"] = decorator(ns, "classmethod")(node::mock_with_default(m));
            ns["mock_with_blank"] = decorator(ns, "classmethod")(node::mock_with_blank(m));
            ns["mock_cli"] = decorator(ns, "classmethod")(node::mock_cli(m));
            ns["model_dump_mock_yaml"] =
                decorator(ns, "classmethod")(node::model_dump_mock_yaml(m));
            ns["get_validate_result"] = decorator(ns, "classmethod")(node::get_validate_result(m));
            ns["get_api_router"] = decorator(ns, "classmethod")(node::get_api_router(m));
            // Registered through pydantic's `model_validator(mode="after")`, so it runs after the
            // fields themselves have been validated.
            ns["_node_validator"] =
                decorator(ns, "model_validator")("mode"_a = "after")(node::node_validator(m));
            // Both subclass hooks come from `hooks` and share its owner slot, which is filled
            // below.
            ns["__init_subclass__"] = decorator(ns, "classmethod")(hooks.init_subclass);
            ns["__pydantic_init_subclass__"] =
                decorator(ns, "classmethod")(hooks.pydantic_init_subclass);
        });
    // Gives the hooks the class they belong to, now that make_class has created it.
    hooks.owner[0] = cls;
    // pydantic's metaclass refuses plain callables it does not know in a class namespace, and
    // takes underscored ones for private attributes: instance methods join the finished class.
    py::setattr(cls, "model_dump_yaml", node::model_dump_yaml(m));
    py::setattr(cls, "model_update_yaml", node::model_update_yaml(m));
    py::setattr(cls, "_add_comment_in_yaml", node::add_comment_in_yaml(m));
    py::setattr(cls, "verify_constraints", node::verify_constraints(m));
    py::setattr(cls, "edit_data_dict", node::edit_data_dict(m));
    py::setattr(cls, "get_data_dict", node::get_data_dict(m));
    return cls;
}

} // namespace

// Order matters: read_ui_html needs `tavrin` and `Path` already bound, and make_config_node reads
// `BaseModel`, `ModelFactory`, `UserSelect` and the other imported names through `m`.
void node_body(ModuleBody &m) {
    m.at(1).import("json");
    m.at(2).import("re");
    m.at(3).from_import("pathlib", {"Path"});
    m.at(4).from_import("typing", {"Any", "Union", "List"});
    m.at(6).import("fastapi");
    m.at(7).import("yaml");
    m.at(8).from_import("loguru", {"logger"});
    m.at(9).from_import("pydantic", {"BaseModel", "ValidationError", "model_validator"});
    m.at(10).from_import("polyfactory.factories.pydantic_factory", {"ModelFactory"});
    m.at(11).from_import("pydantic_core", {"PydanticUndefinedType"});
    m.at(13).import("tavrin");
    m.at(14).from_import("tavrin.cli", {"UserSelect"});
    m.at(15).from_import("tavrin.utils", {"convert_text_to_comment", "ValidationResult",
                                          "get_blank_repr_for_field", "YamlResponse"});
    m.at(17).set("ui_html", read_ui_html(m));
    // Bound after `ui_html`, so that name already exists when ConfigNode's methods are built.
    m.at(20).set("ConfigNode", make_config_node(m));
    m.at(700).set("update_yaml_text", node::update_yaml_text(m));
}

namespace node {

// Every ConfigNode method is defined on the module with qualname "ConfigNode.<name>", for example
// "ConfigNode.mock".
FunctionBuilder method(const ModuleBody &m, const char *name, Impl impl) {
    return m.def(name, impl).qualname(std::string("ConfigNode.") + name);
}

// Builds an indented docstring from the given lines. For `{"A", ""}` it gives "\n        A\n\n
// ": a leading newline, eight spaces before each non-empty line, and a final line of eight spaces.
py::str method_doc(std::initializer_list<const char *> lines) {
    std::string text = "\n";
    for (const char *line : lines) {
        // Empty entries get no indentation, so blank docstring lines carry no trailing spaces.
        if (*line != '\0') {
            text += "        ";
            text += line;
        }
        text += '\n';
    }
    text += "        ";
    return py::str(text);
}

} // namespace node

} // namespace tavrin::package
