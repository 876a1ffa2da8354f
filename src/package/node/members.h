// The members of ConfigNode, each made by the file of the service it belongs to.
#pragma once

#include "runtime/runtime.h"

#include <initializer_list>

namespace tavrin::package::node {

// A function defined in the class body of ConfigNode: qualified name "ConfigNode.<name>".
rt::FunctionBuilder method(const rt::ModuleBody &m, const char *name, rt::Impl impl);

// A docstring in the indented form a method's triple-quoted docstring has: a line break, each
// line indented by eight spaces (empty lines stay empty), a line break and eight spaces.
py::str method_doc(std::initializer_list<const char *> lines);

// metadata.cpp
py::object get_title(const rt::ModuleBody &m);
py::object get_doc(const rt::ModuleBody &m);
py::object get_comment(const rt::ModuleBody &m);
py::object doc(const rt::ModuleBody &m);
py::object title(const rt::ModuleBody &m);
py::object verify_constraints(const rt::ModuleBody &m);
py::object node_validator(const rt::ModuleBody &m);
// The class hooks that let a field named title or doc win over the properties; `owner` is the
// one-item list that must receive ConfigNode once the class exists (the cell super() reads).
struct SubclassHooks {
    py::object init_subclass;
    py::object pydantic_init_subclass;
    py::list owner;
};
SubclassHooks subclass_hooks(const rt::ModuleBody &m);
// `node.title` and `node.doc` as the package's own services read them: the class's metadata,
// through get_title() and get_doc() where the model declares a field of that name.
py::object node_title(py::handle node);
py::object node_doc(py::handle node);
// yaml_load.cpp
py::object model_validate_yaml(const rt::ModuleBody &m);
py::object model_validate_yaml_text(const rt::ModuleBody &m);
// mock.cpp
py::object mock(const rt::ModuleBody &m);
py::object mock_with_default(const rt::ModuleBody &m);
py::object mock_with_blank(const rt::ModuleBody &m);
// mock_cli.cpp
py::object mock_cli(const rt::ModuleBody &m);
// dump.cpp
py::object model_dump_yaml(const rt::ModuleBody &m);
py::object model_dump_mock_yaml(const rt::ModuleBody &m);
// comments.cpp
py::object add_comment_in_yaml(const rt::ModuleBody &m);
// data.cpp
py::object get_validate_result(const rt::ModuleBody &m);
py::object edit_data_dict(const rt::ModuleBody &m);
py::object get_data_dict(const rt::ModuleBody &m);
// yaml_update.cpp
py::object update_yaml_text(const rt::ModuleBody &m);
py::object model_update_yaml(const rt::ModuleBody &m);
// router.cpp
py::object get_api_router(const rt::ModuleBody &m);

} // namespace tavrin::package::node
