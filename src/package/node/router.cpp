// ConfigNode.get_api_router: the FastAPI router that publishes one model class over HTTP.
#include "package/node/members.h"

#include <string>

namespace tavrin::package::node {

using namespace rt;

namespace {

// FastAPI derives query parameters, bodies, response models, route names and descriptions from
// the endpoints' signatures, so each local function declares exactly what a `def` would.
FunctionBuilder local(const Frame &f, const char *name, Impl impl) {
    return FunctionBuilder(f.globals(), name, impl)
        .qualname(std::string("ConfigNode.get_api_router.<locals>.") + name);
}

// ---- endpoint bodies, run on FastAPI's worker threads --------------------------------------

// _mock(default): closure (cls,)
py::object mock_impl(Frame &f) {
    py::handle cls = f.closure(0);
    if (truthy(f[0])) {
        return cls.attr("mock_with_default")();
    }
    return cls.attr("mock")();
}

// _get_schema(by_alias): closure (cls,)
py::object get_schema_impl(Frame &f) {
    return f.closure(0).attr("model_json_schema")("by_alias"_a = f[0]);
}

// _mock_yaml(default): closure (_mock,)
py::object mock_yaml_impl(Frame &f) {
    py::object obj = f.closure(0)("default"_a = f[0]);
    py::object response = f.global("YamlResponse");
    py::object yaml = obj.attr("model_dump_yaml")();
    py::object data = obj.attr("model_dump")();
    return response("yaml"_a = yaml, "data"_a = data);
}

// _json_to_yaml(data, comment, indent, by_alias)
py::object json_to_yaml_impl(Frame &f) {
    py::handle data = f[0];
    py::object response = f.global("YamlResponse");
    py::object yaml =
        data.attr("model_dump_yaml")("comment"_a = f[1], "indent"_a = f[2], "by_alias"_a = f[3]);
    py::object plain = data.attr("model_dump")();
    return response("yaml"_a = yaml, "data"_a = plain);
}

// _get_data_dict(): closure (cls,)
py::object get_data_dict_impl(Frame &f) {
    return f.closure(0).attr("mock")().attr("get_data_dict")();
}

// _post_for_data_dict(data)
py::object post_for_data_dict_impl(Frame &f) {
    return f[0].attr("get_data_dict")();
}

// The built-in page's own policy (its meta tag says the same, for a copy opened from disk)
// plus what only a header can say: no other site may frame the page.
constexpr const char *kBuiltInPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// A caller's page brings its own needs; only the framing is refused for it.
constexpr const char *kCallerPagePolicy = "frame-ancestors 'none'";

py::dict page_headers(bool built_in) {
    py::dict headers;
    headers["X-Frame-Options"] = "DENY";
    headers["Content-Security-Policy"] = built_in ? kBuiltInPagePolicy : kCallerPagePolicy;
    headers["X-Content-Type-Options"] = "nosniff";
    return headers;
}

// get_ui(): closure (html,). The page and the response class are read when the page is asked
// for, so an application that replaces them sees its own.
py::object get_ui_impl(Frame &f) {
    py::object response_class = f.global("fastapi").attr("responses").attr("HTMLResponse");
    py::handle html = f.closure(0);
    const bool built_in = !truthy(html);
    py::object page = built_in ? f.global("ui_html") : py::reinterpret_borrow<py::object>(html);
    return response_class(page, "headers"_a = page_headers(built_in));
}

// ---- the router ----------------------------------------------------------------------------

py::object get_api_router_impl(Frame &f) {
    py::handle cls = f[0];
    py::handle prefix = f[1];
    py::handle html = f[2];

    py::object mock = local(f, "_mock", mock_impl)
                          .param("default", f.global("bool"), py::bool_(true))
                          .closure(py::make_tuple(cls))
                          .build();

    py::object get_schema = local(f, "_get_schema", get_schema_impl)
                                .doc("Get the json schema of the model.")
                                .param("by_alias", f.global("bool"), py::bool_(false))
                                .closure(py::make_tuple(cls))
                                .build();

    py::object mock_yaml = local(f, "_mock_yaml", mock_yaml_impl)
                               .doc("Get the yaml of the mock data.")
                               .param("default", f.global("bool"), py::bool_(true))
                               .returns(f.global("YamlResponse"))
                               .closure(py::make_tuple(mock))
                               .build();

    // A fresh Body marker per endpoint and per router: FastAPI keeps state on it.
    py::object yaml_body = f.global("fastapi").attr("Body")(py::ellipsis());
    py::object json_to_yaml =
        local(f, "_json_to_yaml", json_to_yaml_impl)
            .doc("提交json，若能通过校验，则将其转换为`yaml`格式的字符串，否则返回校验错误原因")
            .param("data", py::reinterpret_borrow<py::object>(cls), yaml_body)
            .param("comment", f.global("bool"), py::bool_(true))
            .param("indent", f.global("int"), py::int_(2))
            .param("by_alias", f.global("bool"), py::bool_(false))
            .returns(f.global("YamlResponse"))
            .build();

    py::object get_data_dict =
        local(f, "_get_data_dict", get_data_dict_impl).closure(py::make_tuple(cls)).build();

    py::object dict_body = f.global("fastapi").attr("Body")(py::ellipsis());
    py::object post_for_data_dict =
        local(f, "_post_for_data_dict", post_for_data_dict_impl)
            .doc("提交json，若能通过校验，则将数据字典，否则返回校验错误原因")
            .param("data", py::reinterpret_borrow<py::object>(cls), dict_body)
            .returns(f.global("dict"))
            .build();

    py::object path_prefix = prefix.attr("rstrip")("/");
    py::object router = f.global("fastapi").attr("APIRouter")("prefix"_a = path_prefix);

    router.attr("get")("/schema/", "summary"_a = "获取`json-schema`")(get_schema);
    router.attr("get")("/mock/", "response_model"_a = cls, "summary"_a = "获取模拟数据")(mock);
    router.attr("get")("/yaml/", "summary"_a = "获取示例yaml数据")(mock_yaml);
    router.attr("post")("/yaml/", "summary"_a = "将json转化为yaml")(json_to_yaml);
    py::object validate = router.attr("post")("/validate/", "summary"_a = "校验json数据");
    validate(cls.attr("get_validate_result"));
    router.attr("get")("/data-dict/", "summary"_a = "获取示例数据字典")(get_data_dict);
    router.attr("post")("/data-dict/", "summary"_a = "解析json以获取数据字典")(post_for_data_dict);

    // As with a decorated `def`, the decorator is obtained before the function exists.
    py::object ui = router.attr("get")("/", "summary"_a = "内置用户页面");
    ui(local(f, "get_ui", get_ui_impl).closure(py::make_tuple(html)).build());

    return router;
}

} // namespace

py::object get_api_router(const ModuleBody &m) {
    return method(m, "get_api_router", get_api_router_impl)
        .doc(method_doc({
            "获取一个API路由器，该路由器提供一系列用于操作和验证特定数据模型的端点。",
            "",
            ":param prefix: URL的可选前缀，默认为空字符串。",
            ":param html: 可选的HTML字符串，用于替换内置的用户页面。",
            ":return: 一个配置好的`fastapi.APIRouter`对象。",
            "",
            "URL：",
            "- GET /schema/：获取数据模型的`json-schema`。",
            "- GET /mock/：获取模拟数据。",
            "- GET /yaml/：获取数据模型的示例yaml数据。",
            "- POST /yaml/：提交json数据，并将其转换为yaml格式的字符串。",
            "- POST /validate/：提交json数据并获取验证结果。",
            "- GET /data-dict/：获取数据模型的示例数据字典。",
            "- POST /data-dict/：提交json数据并解析以获取数据字典。",
            "- GET /：返回内置的用户页面。",
        }))
        .param("cls")
        .param("prefix", m.get("str"), py::str(""))
        .param("html", m.get("str"), py::str(""))
        .returns(m.get("fastapi").attr("APIRouter"))
        .build();
}

} // namespace tavrin::package::node
