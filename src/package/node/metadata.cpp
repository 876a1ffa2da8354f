// ConfigNode's metadata: title, documentation, comment text, and the validation hook.
#include "package/node/members.h"
#include "package/node/model_fields.h"

#include <utility>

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

// The names of the read-only metadata properties that a model may declare as fields.
const Name &title_name() {
    static const Name name("title");
    return name;
}
const Name &doc_name() {
    static const Name name("doc");
    return name;
}

// `key in mapping`.
bool holds(py::handle mapping, py::handle key) {
    static const Name contains("__contains__");
    return truthy(call_method(mapping, contains, key));
}

// `name in cls.__dict__`: the class's own namespace, not its bases'.
bool defines_itself(py::handle cls, py::handle name) {
    static const Name dict_attr("__dict__");
    return holds(attribute(cls, dict_attr), name);
}

// A field named `title` or `doc` must win over ConfigNode's properties of that name, as a
// declared field wins over any attribute it shadows. Left alone, pydantic takes the inherited
// property for the field's default, and the property, a data descriptor, hides the instance's
// value from every read and refuses every write. The stand-in put in the class instead reads as
// absent from the class, as pydantic's fields do, and gives way to the instance's value.
py::object declared_field_get_impl(Frame &) {
    raise(PyExc_AttributeError, "");
}

py::object make_declared_field(const ModuleBody &m) {
    py::object get = m.def("__get__", declared_field_get_impl)
                         .qualname("DeclaredField.__get__")
                         .param("self")
                         .param("instance")
                         .param("owner", py::object(), py::none())
                         .build();
    py::object type =
        make_class(m.ns(), "DeclaredField", py::make_tuple(m.get("object")), [&](py::object &ns) {
            ns["__doc__"] = "A field of a model that stands where ConfigNode has a property.";
            ns["__slots__"] = py::tuple();
            ns["__get__"] = get;
        });
    return call(type);
}

// Calls the hook `name` of the class after ConfigNode on `cls`'s MRO, as `super()` would.
void call_next_hook(Frame &f, const Name &name, py::handle cls, py::handle kwargs) {
    static const Name super("super");
    py::object owner = py::reinterpret_borrow<py::list>(f.closure(0))[0];
    py::object next = attribute(call(f.global(super), owner, cls), name);
    call_with_keywords(next, py::tuple(), py::reinterpret_borrow<py::dict>(kwargs), py::dict());
}

// Runs before pydantic collects the fields: a bare annotation must not take the inherited
// property for its default. closure: (cell holding ConfigNode, stand-in)
py::object init_subclass_impl(Frame &f) {
    static const Name annotations("__annotations__"), dict_attr("__dict__"), get("get"),
        hook("__init_subclass__");
    py::handle cls = f[0], kwargs = f[1];
    py::object declared = call_method(attribute(cls, dict_attr), get, annotations);
    if (!declared.is_none()) {
        for (const Name *name : {&title_name(), &doc_name()}) {
            if (holds(declared, *name) && !defines_itself(cls, *name)) {
                set_attribute(cls, *name, f.closure(1));
            }
        }
    }
    call_next_hook(f, hook, cls, kwargs);
    return py::none();
}

// Runs once the fields are collected: pydantic removes a field's default from the class, which
// would uncover the property again. An annotation that made no field (a ClassVar) gets the
// property back.
py::object pydantic_init_subclass_impl(Frame &f) {
    static const Name hook("__pydantic_init_subclass__"), dict_attr("__dict__"), get("get"),
        delattr("delattr");
    py::handle cls = f[0], kwargs = f[1], stand_in = f.closure(1);
    py::object fields = model_fields_of(cls);
    for (const Name *name : {&title_name(), &doc_name()}) {
        py::object own = call_method(attribute(cls, dict_attr), get, *name);
        if (holds(fields, *name)) {
            if (!defines_itself(cls, *name)) {
                set_attribute(cls, *name, stand_in);
            }
        } else if (own.is(stand_in)) {
            call(f.global(delattr), cls, *name);
        }
    }
    call_next_hook(f, hook, cls, kwargs);
    return py::none();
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

SubclassHooks subclass_hooks(const ModuleBody &m) {
    py::list cell;
    cell.append(py::none());
    py::tuple closure = py::make_tuple(cell, make_declared_field(m));
    SubclassHooks hooks;
    hooks.init_subclass =
        method(m, "__init_subclass__", init_subclass_impl)
            .doc("Keep a field named title or doc from taking the inherited property.")
            .param("cls")
            .varkw("kwargs")
            .closure(closure)
            .build();
    hooks.pydantic_init_subclass =
        method(m, "__pydantic_init_subclass__", pydantic_init_subclass_impl)
            .doc("Let a field named title or doc win over the inherited property.")
            .param("cls")
            .varkw("kwargs")
            .closure(closure)
            .build();
    hooks.owner = std::move(cell);
    return hooks;
}

bool declares_field(py::handle node, const Name &name) {
    return holds(model_fields_of(py::type::handle_of(node)), name);
}

py::object node_title(py::handle node) {
    static const Name get_title("get_title");
    return declares_field(node, title_name()) ? call_method(node, get_title)
                                              : attribute(node, title_name());
}

py::object node_doc(py::handle node) {
    static const Name get_doc("get_doc");
    return declares_field(node, doc_name()) ? call_method(node, get_doc)
                                            : attribute(node, doc_name());
}

py::object node_validator(const ModuleBody &m) {
    return method(m, "_node_validator", node_validator_impl).param("self").build();
}

} // namespace tavrin::package::node
