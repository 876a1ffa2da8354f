// ConfigNode.get_api_router: the FastAPI router that publishes one model class over HTTP.
#include "package/node/body_cap.h"
#include "package/node/json_answer.h"
#include "package/node/members.h"
#include "package/node/page_text.h"
#include "package/node/sendable.h"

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
    static const Name mock_with_default("mock_with_default"), mock("mock");
    py::handle use_default = f[0];
    py::handle cls = f.closure(0);
    return call_method(cls, truthy(use_default) ? mock_with_default : mock);
}

// _get_schema(by_alias): closure (cls,)
py::object get_schema_impl(Frame &f) {
    static const Name model_json_schema("model_json_schema");
    static const Keywords by_name{"by_alias"};
    py::handle by_alias = f[0];
    return call_method(f.closure(0), model_json_schema, by_name, by_alias);
}

// A body that validated but cannot be written (text that is not valid Unicode, nesting too deep)
// is answered as invalid, 422, with where and why, instead of failing in the dump with a 500.
void refuse_unsendable(const Frame &f, py::handle data) {
    static const Name fastapi("fastapi"), exceptions("exceptions"),
        request_validation_error("RequestValidationError");
    py::list errors = unsendable(data, py::make_tuple("body"));
    if (py::len(errors) > 0) {
        raise_instance(call(
            attribute(attribute(f.global(fastapi), exceptions), request_validation_error), errors));
    }
}

// `YamlResponse(yaml=model.model_dump_yaml(**options), data=model.model_dump())`.
template <class... Options>
py::object yaml_response(const Frame &f, py::handle model, const Keywords *dump_keywords,
                         const Options &...options) {
    static const Name yaml_response("YamlResponse"), model_dump_yaml("model_dump_yaml"),
        model_dump("model_dump");
    static const Keywords fields{"yaml", "data"};
    py::object response = f.global(yaml_response);
    py::object data = call_method(model, model_dump);
    refuse_unsendable(f, data);
    py::object yaml = owned(try_call_method(model, model_dump_yaml, dump_keywords, options...));
    return call(response, fields, yaml, data);
}

// _mock_yaml(default): closure (_mock,)
py::object mock_yaml_impl(Frame &f) {
    static const Keywords by_name{"default"};
    py::handle use_default = f[0];
    py::object example = call(f.closure(0), by_name, use_default);
    return yaml_response(f, example, nullptr);
}

// _json_to_yaml(data, comment, indent, by_alias)
py::object json_to_yaml_impl(Frame &f) {
    static const Keywords options{"comment", "indent", "by_alias"};
    py::handle data = f[0], comment = f[1], indent = f[2], by_alias = f[3];
    return yaml_response(f, data, &options, comment, indent, by_alias);
}

// _get_data_dict(): closure (cls,)
py::object get_data_dict_impl(Frame &f) {
    static const Name mock("mock"), get_data_dict("get_data_dict");
    return call_method(call_method(f.closure(0), mock), get_data_dict);
}

// _post_for_data_dict(data)
py::object post_for_data_dict_impl(Frame &f) {
    static const Name get_data_dict("get_data_dict"), model_dump("model_dump");
    py::handle data = f[0];
    refuse_unsendable(f, call_method(data, model_dump));
    return call_method(data, get_data_dict);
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
    static const Name fastapi("fastapi"), responses("responses"), html_response("HTMLResponse"),
        ui_html("ui_html");
    static const Keywords with_headers{"headers"};
    py::object response_class = attribute(attribute(f.global(fastapi), responses), html_response);
    py::handle html = f.closure(0);
    const bool built_in = !truthy(html);
    py::object page = built_in ? f.global(ui_html) : py::reinterpret_borrow<py::object>(html);
    return call(response_class, with_headers, page, page_headers(built_in));
}

// ---- the router ----------------------------------------------------------------------------

// `router.<verb>(path, summary=summary)`: the decorator that adds a route.
py::object route(py::handle router, const Name &verb, const char *path, const char *summary) {
    static const Keywords by_name{"summary"};
    return call_method(router, verb, by_name, py::str(path), py::str(summary));
}

py::object get_api_router_impl(Frame &f) {
    static const Name fastapi_name("fastapi"), body("Body"), api_router("APIRouter"),
        rstrip("rstrip"), get("get"), post("post"), get_validate_result("get_validate_result");
    static const Keywords by_prefix{"prefix", "default_response_class", "route_class"},
        model_and_summary{"response_model", "summary"};
    py::handle cls = f[0], prefix = f[1], html = f[2], max_yaml_size = f[3];
    py::object fastapi = f.global(fastapi_name);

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
    py::object yaml_body = call(attribute(fastapi, body), py::ellipsis());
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

    py::object dict_body = call(attribute(fastapi, body), py::ellipsis());
    py::object post_for_data_dict =
        local(f, "_post_for_data_dict", post_for_data_dict_impl)
            .doc("提交json，若能通过校验，则将数据字典，否则返回校验错误原因")
            .param("data", py::reinterpret_borrow<py::object>(cls), dict_body)
            .returns(f.global("dict"))
            .build();

    py::object path_prefix = call_method(prefix, rstrip, py::str("/"));
    // Every answer, the schema's defaults and the inputs of invalid requests included, may hold
    // an infinity.
    py::object answer_class = json_answer_class(f);
    py::object route_class = answering_route_class(f, answer_class);
    py::object router =
        call(attribute(fastapi, api_router), by_prefix, path_prefix, answer_class, route_class);

    call(route(router, get, "/schema/", "获取`json-schema`"), get_schema);
    py::object mock_route = call_method(router, get, model_and_summary, py::str("/mock/"), cls,
                                        py::str("获取模拟数据"));
    call(mock_route, mock);
    call(route(router, get, "/yaml/", "获取示例yaml数据"), mock_yaml);
    call(route(router, post, "/yaml/", "将json转化为yaml"), json_to_yaml);
    py::object validate = route(router, post, "/validate/", "校验json数据");
    call(validate, attribute(cls, get_validate_result));
    call(route(router, get, "/data-dict/", "获取示例数据字典"), get_data_dict);
    call(route(router, post, "/data-dict/", "解析json以获取数据字典"), post_for_data_dict);

    // As with a decorated `def`, the decorator is obtained before the function exists.
    py::object ui = route(router, get, "/", "内置用户页面");
    call(ui, local(f, "get_ui", get_ui_impl).closure(py::make_tuple(html)).build());

    // What the page's text view and its opening of YAML files read with.
    // Their bodies are bounded before they are read: no server guard stands in front of a
    // router that an application mounts.
    constexpr const char *locals = "ConfigNode.get_api_router.<locals>.";
    static const Name add_api_route("add_api_route");
    // No response model where YAML's data is answered: pydantic would make an infinity null.
    static const Keywords capped{"methods", "summary", "response_model", "route_class_override"};
    py::object capped_class = capped_route_class(f, route_class, max_yaml_size);
    py::list post_only;
    post_only.append(py::str("POST"));
    call_method(router, add_api_route, capped, py::str("/parse-yaml/"),
                parse_yaml_endpoint(f, locals, "_parse_yaml", max_yaml_size), post_only,
                py::str("将yaml转化为json"), py::none(), capped_class);
    call_method(router, add_api_route, capped, py::str("/check-yaml/"),
                check_yaml_endpoint(f, locals, "_check_yaml", cls, max_yaml_size), post_only,
                py::str("校验yaml文本"), py::none(), capped_class);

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
        .kwonly("max_yaml_size", m.get("int"), py::int_(kMostYamlBodyBytes))
        .returns(m.get("fastapi").attr("APIRouter"))
        .build();
}

} // namespace tavrin::package::node
