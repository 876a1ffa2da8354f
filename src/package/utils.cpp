// tavrin.utils: the result records and the text helpers for comments, docstrings and templates.
#include "package/bodies.h"
#include "package/utils_text.h"
#include "runtime/runtime.h"

namespace tavrin::package {

using namespace rt;

namespace {

// Builds the example stored in ValidationResult's JSON schema: result false, plus two error
// entries shaped like pydantic's error details. The error URLs are built from
// pydantic.version.version_short at each call, so they follow the installed pydantic.
py::dict schema_example() {
    std::string docs =
        "https://errors.pydantic.dev/" +
        py::module_::import("pydantic.version").attr("version_short")().cast<std::string>() + "/v/";
    py::list list_of_ints;
    list_of_ints.append("1");
    list_of_ints.append(2);
    list_of_ints.append("bad");
    py::dict input("list_of_ints"_a = list_of_ints, "a_float"_a = "not a float",
                   "recursive_model"_a = py::dict("lat"_a = 4.2, "lng"_a = "New York"),
                   "gt_int"_a = 21);
    // The missing entry carries the whole example input, while the greater_than entry carries only
    // the field's value 21 and its ctx, gt 42.
    py::dict missing("type"_a = "missing", "loc"_a = py::make_tuple("is_required"),
                     "msg"_a = "Field required", "input"_a = input, "url"_a = docs + "missing");
    py::dict greater("type"_a = "greater_than", "loc"_a = py::make_tuple("gt_int"),
                     "msg"_a = "Input should be greater than 42", "input"_a = 21,
                     "ctx"_a = py::dict("gt"_a = 42), "url"_a = docs + "greater_than");
    py::list detail;
    detail.append(missing);
    detail.append(greater);
    return py::dict("result"_a = false, "detail"_a = detail);
}

// closure: a one-item list that holds ValidationResult once the class exists, as the cell
// that zero-argument super() reads.
py::object validation_result_json_schema(Frame &f) {
    // Frame slots follow the declaration in make_validation_result: cls, then the *args tuple,
    // then the **kwargs dict.
    py::handle cls = f[0];
    auto args = py::reinterpret_borrow<py::tuple>(f[1]);
    auto kwargs = py::reinterpret_borrow<py::dict>(f[2]);
    // The cell holds None until make_validation_result stores the class, so a call made before
    // then would hand None to super.
    py::object owner = py::reinterpret_borrow<py::list>(f.closure(0))[0];
    static const Name super("super"), hook("__get_pydantic_json_schema__"), example("example");
    // `super` is a name the function reads when it runs, like any other global.
    py::object parent = attribute(call(f.global(super), owner, cls), hook);
    // The parent's hook builds the schema. A fresh example is then stored under "example",
    // replacing any example the parent set.
    py::object schema = call_with_keywords(parent, args, kwargs, py::dict());
    set_item(schema, example, schema_example());
    return schema;
}

// The hook function needs its closure before the class exists, so it gets a one-item list that
// starts as None and is filled in after make_class returns.
py::object make_validation_result(ModuleBody &m) {
    py::list cell;
    cell.append(py::none());
    // Built as a plain function taking cls, *args and **kwargs, then wrapped in classmethod inside
    // the namespace, so the class arrives as the first argument.
    py::object hook = m.def("__get_pydantic_json_schema__", validation_result_json_schema)
                          .qualname("ValidationResult.__get_pydantic_json_schema__")
                          .param("cls")
                          .varargs("args")
                          .varkw("kwargs")
                          .returns(m.get("JsonSchemaValue"))
                          .closure(py::make_tuple(cell))
                          .build();
    py::object cls = make_class(
        m.ns(), "ValidationResult", py::make_tuple(m.get("BaseModel")), [&](py::object &ns) {
            ns["__doc__"] = "The result of validating a model instance.";
            ns["__annotations__"] =
                py::dict("result"_a = m.get("bool"), "detail"_a = m.get("list"));
            // detail gets Field(default_factory=list), so each instance starts with its own empty
            // list. result is only annotated, so pydantic requires it.
            ns["detail"] = m.get("Field")("default_factory"_a = m.get("list"));
            ns["__get_pydantic_json_schema__"] = m.get("classmethod")(hook);
        });
    // Must run after make_class: this is the value the hook passes to super.
    cell[0] = cls;
    return cls;
}

// A BaseModel with two annotated fields and no defaults, so pydantic requires both.
py::object make_yaml_response(ModuleBody &m) {
    return make_class(
        m.ns(), "YamlResponse", py::make_tuple(m.get("BaseModel")), [&](py::object &ns) {
            ns["__annotations__"] = py::dict("data"_a = m.get("dict"), "yaml"_a = m.get("str"));
        });
}

py::object convert_text_to_comment_impl(Frame &f) {
    py::handle comment_text = f[0];
    py::handle indent = f[1];
    py::handle indent_level = f[2];
    // indent_level arrives as 0 when the caller omits it, through the default declared in
    // utils_body.
    return convert_text_to_comment(comment_text, indent, indent_level);
}

// closure: re.search as the body imported it.
py::object remove_intent_of_text_impl(Frame &f) {
    // The indentation is found with `re.search` through the module global `re`, read only when
    // the text needs it; the stock search is matched natively.
    py::handle text = f[0];
    // stock_search is the re.search captured when the module body ran.
    py::handle stock_search = f.closure(0);
    return remove_intent_of_text(text, [&f, stock_search]() -> py::object {
        static const Name re("re"), search_name("search");
        // Read anew on each call, and only when remove_intent_of_text asks for it. While it is
        // still the captured object, a null result keeps the native cut; a replaced search is used
        // as Python would use it.
        py::object search = attribute(f.global(re), search_name);
        return search.is(stock_search) ? py::object() : search;
    });
}

// closure: the placeholders, as BlankPlaceholders::make() gives them.
py::object get_blank_repr_for_field_impl(Frame &f) {
    py::handle field_value = f[0];
    py::handle placeholders = f.closure(0);
    // from() keeps handles borrowed from the closure tuple, which the function object holds for as
    // long as it exists.
    return blank_repr(field_value, BlankPlaceholders::from(placeholders));
}

} // namespace

void utils_body(ModuleBody &m) {
    // The imports come first: the get lookups below read those names from the namespace.
    m.at(1).import("re");
    m.at(2).from_import("typing", {"Any"});
    m.at(3).from_import("pydantic", {"BaseModel", "Field"});
    m.at(4).from_import("pydantic.json_schema", {"JsonSchemaValue"});

    // Needs BaseModel, Field and JsonSchemaValue from the imports above.
    m.at(7).set("ValidationResult", make_validation_result(m));

    m.at(25).set("convert_text_to_comment",
                 m.def("convert_text_to_comment", convert_text_to_comment_impl)
                     .doc("将普通文本转换为 yaml 文件中的注释")
                     .param("comment_text", m.get("str"))
                     .param("indent", m.get("int"))
                     .param("indent_level", m.get("int"), py::int_(0))
                     .build());

    m.at(37).set("remove_intent_of_text",
                 m.def("remove_intent_of_text", remove_intent_of_text_impl)
                     .doc("Remove the intent of text based on first non-blank character of the "
                          "first line.")
                     .param("text", m.get("str"))
                     .returns(m.get("str"))
                     .closure(py::make_tuple(m.get("re").attr("search")))
                     .build());

    m.at(51).set("get_blank_repr_for_field",
                 m.def("get_blank_repr_for_field", get_blank_repr_for_field_impl)
                     .param("field_value", m.get("Any"))
                     .closure(py::make_tuple(BlankPlaceholders::make()))
                     .build());

    m.at(70).set("YamlResponse", make_yaml_response(m));
}

} // namespace tavrin::package
