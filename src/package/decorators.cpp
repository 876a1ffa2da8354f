// tavrin.decorators: class decorators for titles, docs, discriminators and union fields.
#include "package/bodies.h"
#include "runtime/runtime.h"

namespace tavrin::package {

using namespace rt;

namespace {

// Where add_multi_type_field's warning points: the line of its call in the module's file.
constexpr int kDeprecationWarningLine = 78;

// `def decorator(cls: Type[ConfigNode]) -> Type[ConfigNode]` inside `factory`, over `closure`.
// The annotations are evaluated when the factory runs, as a nested def does.
py::object make_decorator(Frame &f, const char *factory, Impl impl, py::tuple closure) {
    // Type and ConfigNode are read from the module globals each time a factory runs. A decorator
    // already made keeps the annotations built then.
    static const Name type("Type"), config_node("ConfigNode");
    py::object param_annotation = item(f.global(type), f.global(config_node));
    py::object return_annotation = item(f.global(type), f.global(config_node));
    return FunctionBuilder(f.globals(), "decorator", impl)
        .qualname(std::string(factory) + ".<locals>.decorator")
        .param("cls", param_annotation)
        .returns(return_annotation)
        .closure(std::move(closure))
        .build();
}

// `format(cls.__name__, "")` through the module global `format`.
py::object class_name(Frame &f, py::handle cls) {
    // Goes through the module's global format rather than the builtin, so it sees whatever that
    // global is bound to.
    static const Name format("format"), name("__name__"), empty("");
    return call(f.global(format), attribute(cls, name), empty);
}

// `create_model(name, __base__=cls, **{field_name: field})`, with the errors the interpreter
// gives that call: a repeated keyword, a key that cannot be hashed or is not a string.
py::object create_model_with_field(py::handle create_model, py::handle name, py::handle cls,
                                   py::handle field_name, py::handle field) {
    py::dict extra;
    extra[field_name] = field;
    py::dict keywords;
    keywords["__base__"] = cls;
    // create_model makes a new subclass of cls named name, with one extra field given as a (type,
    // FieldInfo) tuple.
    return call_with_keywords(create_model, py::make_tuple(name), keywords, extra);
}

// ---- set_title ---------------------------------------------------------------------------------

// closure: (title,)
py::object set_title_decorator(Frame &f) {
    // Writes the title into the dict that cls.model_config returns and hands back cls itself, not
    // a new class.
    static const Name model_config("model_config"), title_key("title");
    py::handle cls = f[0];
    py::handle title = f.closure(0);
    set_item(attribute(cls, model_config), title_key, title);
    return py::reinterpret_borrow<py::object>(cls);
}

py::object set_title_impl(Frame &f) {
    static const Name re("re"), sub("sub"), blanks(R"(\s+)"), space(" "), strip("strip");
    // Example: "  Server\n   settings " becomes "Server settings". Every run of whitespace turns
    // into one space, then both ends are stripped.
    py::handle title = f[0];
    // One line, whatever spacing the text came with.
    py::object one_line =
        call_method(call(attribute(f.global(re), sub), blanks, space, title), strip);
    // The cleaned title, not the raw one, goes into the closure, so the decorator does no text
    // work itself.
    return make_decorator(f, "set_title", set_title_decorator, py::make_tuple(one_line));
}

// ---- set_doc -----------------------------------------------------------------------------------

// closure: (doc,)
py::object set_doc_decorator(Frame &f) {
    static const Name doc_attr("__doc__"), remove_intent("remove_intent_of_text");
    py::handle cls = f[0];
    py::handle doc = f.closure(0);
    // remove_intent_of_text is looked up when a class is decorated, not when set_doc is called.
    // Its result replaces __doc__ on cls itself.
    set_attribute(cls, doc_attr, call(f.global(remove_intent), doc));
    return py::reinterpret_borrow<py::object>(cls);
}

py::object set_doc_impl(Frame &f) {
    py::handle doc = f[0];
    return make_decorator(f, "set_doc", set_doc_decorator, py::make_tuple(doc));
}

// ---- set_discriminator -------------------------------------------------------------------------

// closure: (discriminator,)
py::object set_discriminator_decorator(Frame &f) {
    static const Name name_attr("__name__"), suffix("WithDiscriminator"), literal_type("Literal"),
        get_title("get_title"), get_doc("get_doc"), field("Field"),
        create_model_name("create_model");
    // The values after field_options in the Field call below bind to these keywords in this order.
    // The literal becomes the default, title the title, doc the description, and the dict
    // json_schema_extra.
    static const Keywords field_options{"default", "title", "description", "json_schema_extra"};
    py::handle cls = f[0];
    py::handle discriminator = f.closure(0);
    py::object create_model = f.global(create_model_name);
    // The literal is the bare class name. For a class Server and discriminator "kind", the result
    // is ServerWithDiscriminator, a subclass of Server whose field kind has type Literal["Server"]
    // and default "Server", marked readOnly in the schema.
    py::object literal = attribute(cls, name_attr);
    py::object name = add(class_name(f, cls), suffix);
    py::object field_type = item(f.global(literal_type), literal);
    // The field's title and description come from the class's own get_title and get_doc.
    py::object title = call_method(cls, get_title);
    py::object doc = call_method(cls, get_doc);
    // A fresh schema extra per class: pydantic keeps the very dict it is given.
    py::object info =
        call(f.global(field), field_options, literal, title, doc, py::dict("readOnly"_a = true));
    return create_model_with_field(create_model, name, cls, discriminator,
                                   py::make_tuple(field_type, info));
}

py::object set_discriminator_impl(Frame &f) {
    py::handle discriminator = f[0];
    return make_decorator(f, "set_discriminator", set_discriminator_decorator,
                          py::make_tuple(discriminator));
}

// ---- add_union_field ---------------------------------------------------------------------------

// closure: (field_name, types, discriminator, field_title, field_doc), unchanged.
py::object add_union_field_decorator(Frame &f) {
    static const Name set_title("set_title"), get_title("get_title"),
        set_discriminator("set_discriminator"), union_type("Union"), field("Field"),
        create_model_name("create_model");
    static const Keywords field_options{"default", "title", "description", "discriminator",
                                        "json_schema_extra"};
    py::handle cls = f[0];
    py::handle field_name = f.closure(0);
    py::handle types = f.closure(1);
    py::handle discriminator = f.closure(2);
    py::handle field_title = f.closure(3);
    py::handle field_doc = f.closure(4);
    py::object create_model = f.global(create_model_name);
    // Without a discriminator (None, or any false value such as ""), the types go into the Union
    // as given.
    py::object members = py::reinterpret_borrow<py::object>(types);
    if (truthy(discriminator)) {
        // Each member gets a variant that names itself in the discriminator field; the member
        // class is left as it is. `types` is iterated once, so a one-shot iterator is used up.
        py::list variants;
        for_each(types, [&](py::handle member) {
            // set_title is applied to the variant after set_discriminator made it, so the variant
            // carries the member's title.
            py::object with_title = call(f.global(set_title), call_method(member, get_title));
            py::object variant = call(call(f.global(set_discriminator), discriminator), member);
            variants.append(call(with_title, variant));
        });
        members = std::move(variants);
    }
    // The new model keeps the decorated class's own name, unlike set_discriminator's suffixed one.
    py::object name = class_name(f, cls);
    // The members are made a tuple, so Union[(A, B)] receives them all, as Union[A, B] would.
    py::object field_type = item(f.global(union_type), tuple_of(members));
    // Ellipsis as the default makes the field required. The discriminator, None or a field name,
    // goes to Field, so pydantic picks the variant by that field. The schema marks the field
    // readOnly false.
    py::object info = call(f.global(field), field_options, py::ellipsis(), field_title, field_doc,
                           discriminator, py::dict("readOnly"_a = false));
    return create_model_with_field(create_model, name, cls, field_name,
                                   py::make_tuple(field_type, info));
}

// The five parameters both union factories share, by name, in the order union_factory declares
// them.
struct UnionFieldArgs {
    // Non-owning handles into the frame's arguments. They are valid only while f is.
    py::handle field_name, types, discriminator, field_title, field_doc;

    explicit UnionFieldArgs(const Frame &f)
        : field_name(f[0]), types(f[1]), discriminator(f[2]), field_title(f[3]), field_doc(f[4]) {}
};

py::object add_union_field_impl(Frame &f) {
    // The five arguments are captured unchanged. types is iterated only when a class is decorated,
    // not here.
    UnionFieldArgs args(f);
    return make_decorator(f, "add_union_field", add_union_field_decorator,
                          py::make_tuple(args.field_name, args.types, args.discriminator,
                                         args.field_title, args.field_doc));
}

// ---- add_multi_type_field ----------------------------------------------------------------------

py::object add_multi_type_field_impl(Frame &f) {
    UnionFieldArgs args(f);
    py::str message("`add_multi_type_field` is deprecated, use `add_union_field` instead, and it "
                    "will be removed in the v0.7.x");
    // Warns on every call, not once per class.
    warn_at_line(PyExc_DeprecationWarning, message, f.globals(), kDeprecationWarningLine);
    static const Name add_union_field("add_union_field");
    static const Keywords by_name{"field_name", "types", "discriminator", "field_title",
                                  "field_doc"};
    // Forwards all five arguments by keyword to whatever the module global add_union_field is
    // bound to at call time.
    return call(f.global(add_union_field), by_name, args.field_name, args.types, args.discriminator,
                args.field_title, args.field_doc);
}

// The five parameters both union factories declare.
FunctionBuilder union_factory(ModuleBody &m, const char *name, Impl impl) {
    // The types annotation is Iterable[Type[ConfigNode]], built from the module's own imported
    // names.
    py::object node_types = m.get("Iterable")[m.get("Type")[m.get("ConfigNode")]];
    // build() is left to the caller so each factory adds its own doc. discriminator defaults to
    // None, which the decorator treats as no discriminator. field_title and field_doc are
    // unannotated and default to "".
    return m.def(name, impl)
        .param("field_name", m.get("str"))
        .param("types", node_types)
        .param("discriminator", m.get("Optional")[m.get("str")], py::none())
        .param("field_title", {}, py::str(""))
        .param("field_doc", {}, py::str(""));
}

} // namespace

// The imports come first because the definitions below read str, Optional, Iterable, Type and
// ConfigNode through m.get while they are being built.
void decorators_body(ModuleBody &m) {
    m.at(1).import("re");
    m.at(2).from_import("typing", {"Iterable", "Type", "Literal", "Union", "Optional"});
    m.at(4).from_import("pydantic", {"Field", "create_model"});
    m.at(6).from_import("node", {"ConfigNode"}, 1);
    m.at(7).from_import("utils", {"remove_intent_of_text"}, 1);

    m.at(10).set("set_title", m.def("set_title", set_title_impl)
                                  .doc("\n    Set title for a model\n\n    :param title: The "
                                       "title\n    ")
                                  .param("title", m.get("str"))
                                  .build());

    m.at(26).set("set_doc", m.def("set_doc", set_doc_impl)
                                .doc("\n    Set docstring for a model\n\n    :param doc: The "
                                     "docstring\n    ")
                                .param("doc", m.get("str"))
                                .build());

    m.at(42).set("set_discriminator",
                 m.def("set_discriminator", set_discriminator_impl)
                     .doc("\n    Set discriminator for a model\n\n    :param discriminator: The "
                          "discriminator field name\n    ")
                     .param("discriminator", m.get("str"))
                     .build());

    // Defined before add_union_field, which works because it looks add_union_field up as a global
    // only when it is called.
    m.at(70).set("add_multi_type_field",
                 union_factory(m, "add_multi_type_field", add_multi_type_field_impl)
                     .doc("deprecated, use `add_union_field` instead")
                     .build());

    m.at(94).set("add_union_field",
                 union_factory(m, "add_union_field", add_union_field_impl)
                     .doc("\n    Add a field with multiple types to a model\n\n    :param "
                          "field_name: The field name\n    :param types: The types to be "
                          "added\n    :param discriminator: The discriminator field name\n    "
                          ":param field_title: The field title\n    :param field_doc: The "
                          "field doc\n    ")
                     .build());
}

} // namespace tavrin::package
