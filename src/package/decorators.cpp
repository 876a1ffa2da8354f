// tavrin.decorators: class decorators for titles, docs, discriminators and union fields.
#include "package/bodies.h"
#include "runtime/runtime.h"

namespace tavrin::package {

using namespace rt;

namespace {

// Where add_multi_type_field's warning points: the line of its call in the module's file.
constexpr int kDeprecationWarningLine = 78;

bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) {
        throw py::error_already_set();
    }
    return result != 0;
}

// `def decorator(cls: Type[ConfigNode]) -> Type[ConfigNode]` inside `factory`, over `closure`.
// The annotations are evaluated when the factory runs, as a nested def does.
py::object make_decorator(Frame &f, const char *factory, Impl impl, py::tuple closure) {
    py::object param_annotation = f.global("Type")[f.global("ConfigNode")];
    py::object return_annotation = f.global("Type")[f.global("ConfigNode")];
    return FunctionBuilder(f.globals(), "decorator", impl)
        .qualname(std::string(factory) + ".<locals>.decorator")
        .param("cls", param_annotation)
        .returns(return_annotation)
        .closure(std::move(closure))
        .build();
}

// `create_model(name, __base__=cls, **{field_name: field})`, with the errors the interpreter
// gives that call: a repeated keyword, a key that cannot be hashed or is not a string.
py::object create_model_with_field(py::handle create_model, py::handle name, py::handle cls,
                                   py::handle field_name, py::handle field) {
    py::dict extra;
    extra[field_name] = field;
    py::dict kwargs;
    kwargs["__base__"] = cls;
    int repeated = PyDict_Contains(kwargs.ptr(), field_name.ptr());
    if (repeated < 0) {
        throw py::error_already_set();
    }
    if (repeated) {
        auto callee = py::reinterpret_steal<py::object>(_PyObject_FunctionStr(create_model.ptr()));
        if (!callee) {
            throw py::error_already_set();
        }
        raise_format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'",
                     callee.ptr(), field_name.ptr());
    }
    kwargs[field_name] = field;
    // A key that is not a string is refused by the call itself, as for any ** argument.
    PyObject *made = PyObject_Call(create_model.ptr(), py::make_tuple(name).ptr(), kwargs.ptr());
    if (made == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(made);
}

// ---- set_title ---------------------------------------------------------------------------------

// closure: (title,)
py::object set_title_decorator(Frame &f) {
    py::handle cls = f[0];
    cls.attr("model_config")[py::str("title")] = f.closure(0);
    return py::reinterpret_borrow<py::object>(cls);
}

py::object set_title_impl(Frame &f) {
    // One line, whatever spacing the text came with.
    py::object title = f.global("re").attr("sub")(R"(\s+)", " ", f[0]).attr("strip")();
    return make_decorator(f, "set_title", set_title_decorator, py::make_tuple(title));
}

// ---- set_doc -----------------------------------------------------------------------------------

// closure: (doc,)
py::object set_doc_decorator(Frame &f) {
    py::handle cls = f[0];
    py::object doc = f.global("remove_intent_of_text")(f.closure(0));
    py::setattr(cls, "__doc__", doc);
    return py::reinterpret_borrow<py::object>(cls);
}

py::object set_doc_impl(Frame &f) {
    return make_decorator(f, "set_doc", set_doc_decorator, py::make_tuple(f[0]));
}

// ---- set_discriminator -------------------------------------------------------------------------

// closure: (discriminator,)
py::object set_discriminator_decorator(Frame &f) {
    py::handle cls = f[0];
    py::object create_model = f.global("create_model");
    py::object literal = cls.attr("__name__");
    py::object name = f.global("format")(cls.attr("__name__"), "") + py::str("WithDiscriminator");
    py::object field_type = f.global("Literal")[literal];
    py::object title = cls.attr("get_title")();
    py::object doc = cls.attr("get_doc")();
    // A fresh schema extra per class: pydantic keeps the very dict it is given.
    py::object info =
        f.global("Field")("default"_a = literal, "title"_a = title, "description"_a = doc,
                          "json_schema_extra"_a = py::dict("readOnly"_a = true));
    return create_model_with_field(create_model, name, cls, f.closure(0),
                                   py::make_tuple(field_type, info));
}

py::object set_discriminator_impl(Frame &f) {
    return make_decorator(f, "set_discriminator", set_discriminator_decorator,
                          py::make_tuple(f[0]));
}

// ---- add_union_field ---------------------------------------------------------------------------

// closure: (field_name, types, discriminator, field_title, field_doc), unchanged.
py::object add_union_field_decorator(Frame &f) {
    py::handle cls = f[0];
    py::handle field_name = f.closure(0);
    py::handle types = f.closure(1);
    py::handle discriminator = f.closure(2);
    py::object create_model = f.global("create_model");
    py::object members = py::reinterpret_borrow<py::object>(types);
    if (truthy(discriminator)) {
        // Each member gets a variant that names itself in the discriminator field; the member
        // class is left as it is. `types` is iterated once, so a one-shot iterator is used up.
        py::list variants;
        for (py::handle member : py::iter(types)) {
            py::object with_title = f.global("set_title")(member.attr("get_title")());
            py::object variant = f.global("set_discriminator")(discriminator)(member);
            variants.append(with_title(variant));
        }
        members = std::move(variants);
    }
    py::object name = f.global("format")(cls.attr("__name__"), "");
    py::object field_type = f.global("Union")[py::tuple(members)];
    py::object info = f.global("Field")(
        "default"_a = py::ellipsis(), "title"_a = f.closure(3), "description"_a = f.closure(4),
        "discriminator"_a = discriminator, "json_schema_extra"_a = py::dict("readOnly"_a = false));
    return create_model_with_field(create_model, name, cls, field_name,
                                   py::make_tuple(field_type, info));
}

py::object add_union_field_impl(Frame &f) {
    return make_decorator(f, "add_union_field", add_union_field_decorator,
                          py::make_tuple(f[0], f[1], f[2], f[3], f[4]));
}

// ---- add_multi_type_field ----------------------------------------------------------------------

void warn_deprecated(Frame &f) {
    py::module_::import("warnings");
    // warnings.warn would blame the nearest Python frame, the caller's; the warning belongs to
    // this module, so it is placed here explicitly, with the registry warn() itself would use.
    py::dict globals = py::reinterpret_borrow<py::dict>(f.globals());
    py::object registry = globals.attr("setdefault")("__warningregistry__", py::dict());
    py::object filename = globals.attr("get")("__file__");
    if (!PyUnicode_Check(filename.ptr())) {
        filename = py::str("sys");
    }
    py::object module = globals.attr("get")("__name__");
    py::str message("`add_multi_type_field` is deprecated, use `add_union_field` instead, and it "
                    "will be removed in the v0.7.x");
    if (PyErr_WarnExplicitObject(
            PyExc_DeprecationWarning, message.ptr(), filename.ptr(), kDeprecationWarningLine,
            PyUnicode_Check(module.ptr()) ? module.ptr() : nullptr, registry.ptr()) < 0) {
        throw py::error_already_set();
    }
}

py::object add_multi_type_field_impl(Frame &f) {
    warn_deprecated(f);
    return f.global("add_union_field")("field_name"_a = f[0], "types"_a = f[1],
                                       "discriminator"_a = f[2], "field_title"_a = f[3],
                                       "field_doc"_a = f[4]);
}

// The five parameters both union factories share.
FunctionBuilder union_factory(ModuleBody &m, const char *name, Impl impl) {
    py::object node_types = m.get("Iterable")[m.get("Type")[m.get("ConfigNode")]];
    return m.def(name, impl)
        .param("field_name", m.get("str"))
        .param("types", node_types)
        .param("discriminator", m.get("Optional")[m.get("str")], py::none())
        .param("field_title", {}, py::str(""))
        .param("field_doc", {}, py::str(""));
}

} // namespace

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
