// What keeps other sites and other hosts' names away from the `edit` server: one ASGI middleware.
#include "package/command/edit_guard.h"

#include <cctype>
#include <string>

namespace tavrin::package::command {

using namespace rt;

namespace {

// The page's answer when it is opened without the token: what to do, and nothing else.
constexpr const char *kAskForToken =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>tavrin edit</title>"
    "</head><body><h1>Open the address that tavrin edit printed</h1><p>This page edits a file on "
    "this computer, so it answers only at the address that <code>tavrin edit</code> printed when "
    "it started, which ends with <code>?token=&hellip;</code>. Copy that whole address from the "
    "terminal.</p></body></html>\n";

constexpr const char *kTokenHelp =
    "missing or wrong token: open the address that tavrin edit printed, or send its token as the "
    "'token' query parameter or an 'Authorization: Token <token>' header";

// closure: (app, token, hosts, origins, max_size, open_paths)
enum Closure { kApp, kToken, kHosts, kOrigins, kMaxSize, kOpenPaths };

py::object refuse(const Frame &f, int status, py::handle detail, py::handle scope,
                  py::handle receive, py::handle send) {
    py::dict body;
    body["detail"] = detail;
    py::object response =
        f.global("fastapi").attr("responses").attr("JSONResponse")(body, "status_code"_a = status);
    return response(scope, receive, send);
}

py::object ask_for_token(const Frame &f, py::handle scope, py::handle receive, py::handle send) {
    py::dict headers;
    headers["Content-Security-Policy"] = "default-src 'none'; frame-ancestors 'none'";
    headers["X-Frame-Options"] = "DENY";
    headers["X-Content-Type-Options"] = "nosniff";
    py::object response =
        f.global("fastapi")
            .attr("responses")
            .attr("HTMLResponse")(kAskForToken, "status_code"_a = 403, "headers"_a = headers);
    return response(scope, receive, send);
}

// The token the request carries: its `token` query parameter, else an `Authorization: Token`
// header; empty when it has neither.
py::str given_token(py::handle request) {
    py::object query = request.attr("query_params").attr("get")("token");
    if (!query.is_none()) {
        return query;
    }
    py::str authorization = request.attr("headers").attr("get")("authorization", "");
    py::list parts = authorization.attr("split")(py::none(), 1);
    if (py::len(parts) == 2 && parts[0].attr("lower")().equal(py::str("token"))) {
        return parts[1].attr("strip")();
    }
    return py::str("");
}

bool token_matches(const Frame &f, py::handle given, py::handle token) {
    // As bytes: compare_digest refuses str that is not ASCII, and timing must not tell the token.
    py::object a = given.attr("encode")("utf-8", "replace");
    py::object b = token.attr("encode")("utf-8");
    return truthy(f.global("secrets").attr("compare_digest")(a, b));
}

// guarded(scope, receive, send): the checks, then the application, as one ASGI call.
py::object guarded_impl(Frame &f) {
    py::handle scope = f[0], receive = f[1], send = f[2];
    py::handle app = f.closure(kApp);
    if (!py::str(scope["type"]).equal(py::str("http"))) {
        return app(scope, receive, send);
    }
    py::object request = f.global("fastapi").attr("Request")(scope);
    py::object headers = request.attr("headers");
    py::list host_values = headers.attr("getlist")("host");
    py::str host =
        py::len(host_values) == 1 ? py::str(host_values[0].attr("lower")()) : py::str("");
    if (!truthy(f.closure(kHosts).attr("__contains__")(host))) {
        return refuse(
            f, 403,
            py::str("this server answers only at its own address, not at Host {!r}").format(host),
            scope, receive, send);
    }
    py::object path = scope["path"];
    py::str method = scope["method"];
    if (!truthy(f.closure(kOpenPaths).attr("__contains__")(path)) &&
        !token_matches(f, given_token(request), f.closure(kToken))) {
        if (path.equal(py::str("/")) &&
            (method.equal(py::str("GET")) || method.equal(py::str("HEAD")))) {
            return ask_for_token(f, scope, receive, send);
        }
        return refuse(f, 403, py::str(kTokenHelp), scope, receive, send);
    }
    const bool reads_only = method.equal(py::str("GET")) || method.equal(py::str("HEAD")) ||
                            method.equal(py::str("OPTIONS"));
    py::object origin = headers.attr("get")("origin");
    if (!reads_only && !origin.is_none() &&
        !truthy(f.closure(kOrigins).attr("__contains__")(origin.attr("lower")()))) {
        return refuse(f, 403,
                      py::str("requests from other sites are refused (Origin {!r})").format(origin),
                      scope, receive, send);
    }
    py::object length = headers.attr("get")("content-length");
    if (length.is_none()) {
        if (!headers.attr("get")("transfer-encoding").is_none()) {
            return refuse(f, 411, py::str("a request body must declare its Content-Length"), scope,
                          receive, send);
        }
    } else if (!truthy(length.attr("isdigit")()) || !truthy(length.attr("isascii")())) {
        return refuse(f, 400, py::str("Content-Length is not a number"), scope, receive, send);
    } else if (f.global("int")(length) > f.closure(kMaxSize)) {
        return refuse(f, 413,
                      py::str("the request is {} bytes, more than the {} bytes this server takes "
                              "(tavrin edit --max-size)")
                          .format(length, f.closure(kMaxSize)),
                      scope, receive, send);
    }
    return app(scope, receive, send);
}

// guard(app): the middleware around `app`. closure: (token, hosts, origins, max_size, open_paths)
py::object guard_impl(Frame &f) {
    py::handle app = f[0];
    return FunctionBuilder(f.globals(), "guarded", guarded_impl)
        .qualname("edit.<locals>.guarded")
        .param("scope")
        .param("receive")
        .param("send")
        .closure(py::make_tuple(app, f.closure(0), f.closure(1), f.closure(2), f.closure(3),
                                f.closure(4)))
        .build();
}

// size(text)
py::object size_impl(Frame &f) {
    std::string text = py::str(f[0]);
    unsigned long long unit = 1;
    if (!text.empty()) {
        switch (std::tolower(static_cast<unsigned char>(text.back()))) {
        case 'k':
            unit = 1ULL << 10U;
            break;
        case 'm':
            unit = 1ULL << 20U;
            break;
        case 'g':
            unit = 1ULL << 30U;
            break;
        default:
            break;
        }
    }
    std::string digits = unit == 1 ? text : text.substr(0, text.size() - 1);
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        throw py::value_error("not a size");
    }
    const unsigned long long bytes = std::stoull(digits) * unit;
    if (bytes == 0) {
        throw py::value_error("not a size");
    }
    return py::int_(bytes);
}

} // namespace

py::object new_token(const Frame &f) {
    return f.global("secrets").attr("token_urlsafe")(32);
}

void allow_names(const Frame &f, py::handle chosen_host, py::handle port, GuardSettings &settings) {
    py::str chosen = py::str(chosen_host).attr("lower")();
    if (truthy(chosen.attr("__contains__")(":")) && !truthy(chosen.attr("startswith")("["))) {
        chosen = py::str("[{}]").format(chosen);
    }
    py::set hosts, origins;
    for (py::handle name : {py::str("127.0.0.1"), py::str("localhost"), py::str("[::1]"), chosen}) {
        py::str with_port = py::str("{}:{}").format(name, port);
        hosts.add(with_port);
        origins.add(py::str("http://") + with_port);
        if (port.equal(py::int_(80))) {
            hosts.add(name);
            origins.add(py::str("http://") + py::str(name));
        }
    }
    settings.hosts = f.global("frozenset")(hosts);
    settings.origins = f.global("frozenset")(origins);
}

void add_guard(const Frame &f, py::handle app, const GuardSettings &settings) {
    // The API's own description is no one's data; its pages fetch it without the token.
    py::set open_paths;
    for (const char *name :
         {"openapi_url", "docs_url", "redoc_url", "swagger_ui_oauth2_redirect_url"}) {
        py::object path = app.attr(name);
        if (!path.is_none()) {
            open_paths.add(path);
        }
    }
    py::object guard =
        FunctionBuilder(f.globals(), "guard", guard_impl)
            .qualname("edit.<locals>.guard")
            .param("app")
            .closure(py::make_tuple(settings.token, settings.hosts, settings.origins,
                                    settings.max_size, f.global("frozenset")(open_paths)))
            .build();
    app.attr("add_middleware")(guard);
}

py::object size_type(const Frame &f) {
    return FunctionBuilder(f.globals(), "size", size_impl).param("text").build();
}

} // namespace tavrin::package::command
