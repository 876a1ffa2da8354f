// What keeps other sites and other hosts' names away from the `edit` server: one ASGI middleware.
#include "package/command/edit_guard.h"

#include <cctype>
#include <string>
#include <utility>

namespace tavrin::package::command {

using namespace rt;

namespace {

// The page's answer when it is opened without the token: what to do, and nothing else. A reload
// of the page, whose address no longer shows the token, comes here too: the token this tab kept
// takes it back to the page (a token that failed is forgotten, so that this cannot loop).
constexpr const char *kTokenScript =
    "(function () { try { var q = new URLSearchParams(location.search); var kept = "
    "sessionStorage.getItem(\"tavrin-token\"); if (q.has(\"token\")) { "
    "sessionStorage.removeItem(\"tavrin-token\"); } else if (kept) { q.set(\"token\", kept); "
    "location.replace(location.pathname + \"?\" + q.toString()); } } catch (e) {} })();";

constexpr const char *kAskForToken =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>tavrin edit</title>"
    "<script>{}</script></head><body><h1>Open the address that tavrin edit printed</h1><p>This "
    "page edits a file on this computer, so it answers only at the address that <code>tavrin "
    "edit</code> printed when it started, which ends with <code>?token=&hellip;</code>. Copy that "
    "whole address from the terminal.</p></body></html>\n";

constexpr const char *kTokenHelp =
    "missing or wrong token: open the address that tavrin edit printed, or send its token as the "
    "'token' query parameter or an 'Authorization: Token <token>' header";

// What every answer carries: no script, style or frame from elsewhere, no framing by other pages,
// and no address (with a token in it) sent on to anyone.
constexpr const char *kContentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; object-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'self'";

// closure: (app, token, hosts, origins, max_size, headers, token_page_policy)
enum Closure { kApp, kToken, kHosts, kOrigins, kMaxSize, kHeaders, kTokenPagePolicy };

// secured_send(message): `send` with the security headers added to the start of an answer, where
// the answer has not set them itself. closure: (send, headers)
py::object secured_send_impl(Frame &f) {
    py::handle message = f[0];
    py::str type = message["type"];
    if (!type.equal(py::str("http.response.start")) &&
        !type.equal(py::str("websocket.http.response.start"))) {
        return f.closure(0)(message);
    }
    py::dict started(message.attr("copy")());
    py::list headers(
        py::module_::import("builtins").attr("list")(started.attr("get")("headers", py::tuple())));
    py::set present;
    for (py::handle header : headers) {
        present.add(py::bytes(header[py::int_(0)]).attr("lower")());
    }
    for (py::handle header : f.closure(1)) {
        if (!truthy(present.attr("__contains__")(header[py::int_(0)]))) {
            headers.append(header);
        }
    }
    started["headers"] = headers;
    return f.closure(0)(started);
}

// denied_send(message): an HTTP answer sent as the refusal of a WebSocket handshake, as the
// server's denial-response extension takes it. closure: (send,)
py::object denied_send_impl(Frame &f) {
    py::handle message = f[0];
    py::str type = message["type"];
    if (!truthy(type.attr("startswith")("http."))) {
        return f.closure(0)(message);
    }
    py::dict renamed(message.attr("copy")());
    renamed["type"] = py::str("websocket.") + type;
    return f.closure(0)(renamed);
}

py::object wrapped_send(const Frame &f, const char *name, Impl impl, py::tuple closure) {
    return FunctionBuilder(f.globals(), name, impl)
        .qualname(std::string("edit.<locals>.") + name)
        .param("message")
        .closure(std::move(closure))
        .build();
}

bool is_websocket(py::handle scope) {
    return py::str(scope["type"]).equal(py::str("websocket"));
}

py::object refuse(const Frame &f, int status, py::handle detail, py::handle scope,
                  py::handle receive, py::handle send) {
    if (is_websocket(scope)) {
        py::object extensions = scope.attr("get")("extensions");
        if (extensions.is_none() ||
            !truthy(extensions.attr("__contains__")("websocket.http.response"))) {
            // Without the extension a handshake can only be closed: the server answers 403.
            py::object close = py::module_::import("starlette.websockets").attr("WebSocketClose");
            return close("code"_a = 1008,
                         "reason"_a = py::str(detail)[py::slice(0, 120, 1)])(scope, receive, send);
        }
        return refuse(f, status, detail, py::dict("type"_a = "http"), receive,
                      wrapped_send(f, "denied_send", denied_send_impl, py::make_tuple(send)));
    }
    py::dict body;
    body["detail"] = detail;
    py::object response =
        f.global("fastapi").attr("responses").attr("JSONResponse")(body, "status_code"_a = status);
    return response(scope, receive, send);
}

py::object ask_for_token(const Frame &f, py::handle scope, py::handle receive, py::handle send) {
    py::dict headers;
    headers["Content-Security-Policy"] = f.closure(kTokenPagePolicy);
    py::object response = f.global("fastapi")
                              .attr("responses")
                              .attr("HTMLResponse")(py::str(kAskForToken).format(kTokenScript),
                                                    "status_code"_a = 403, "headers"_a = headers);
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

// guarded(scope, receive, send): the checks, then the application, as one ASGI call; WebSocket
// handshakes pass the same checks as requests that write.
py::object guarded_impl(Frame &f) {
    py::handle scope = f[0], receive = f[1];
    py::handle app = f.closure(kApp);
    py::str type = scope["type"];
    const bool websocket = is_websocket(scope);
    if (!websocket && !type.equal(py::str("http"))) {
        return app(scope, receive, f[2]);
    }
    py::object send = wrapped_send(f, "secured_send", secured_send_impl,
                                   py::make_tuple(f[2], f.closure(kHeaders)));
    py::object connection = f.global("fastapi").attr("requests").attr("HTTPConnection")(scope);
    py::object headers = connection.attr("headers");
    py::list host_values = headers.attr("getlist")("host");
    py::str host =
        py::len(host_values) == 1 ? py::str(host_values[0].attr("lower")()) : py::str("");
    if (!truthy(f.closure(kHosts).attr("__contains__")(host))) {
        return refuse(
            f, 403,
            py::str("this server answers only at its own address, not at Host {!r}").format(host),
            scope, receive, send);
    }
    py::str method = websocket ? py::str("GET") : py::str(scope["method"]);
    if (!token_matches(f, given_token(connection), f.closure(kToken))) {
        if (!websocket && py::str(scope["path"]).equal(py::str("/")) &&
            (method.equal(py::str("GET")) || method.equal(py::str("HEAD")))) {
            return ask_for_token(f, scope, receive, send);
        }
        return refuse(f, 403, py::str(kTokenHelp), scope, receive, send);
    }
    const bool reads_only =
        !websocket && (method.equal(py::str("GET")) || method.equal(py::str("HEAD")) ||
                       method.equal(py::str("OPTIONS")));
    if (!reads_only) {
        // Every Origin the request names: a second one must not slip past the first.
        for (py::handle origin : py::list(headers.attr("getlist")("origin"))) {
            if (!truthy(f.closure(kOrigins).attr("__contains__")(origin.attr("lower")()))) {
                return refuse(
                    f, 403,
                    py::str("requests from other sites are refused (Origin {!r})").format(origin),
                    scope, receive, send);
            }
        }
    }
    if (websocket) {
        return app(scope, receive, send);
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

// guard(app): the middleware around `app`.
// closure: (token, hosts, origins, max_size, headers, token_page_policy)
py::object guard_impl(Frame &f) {
    py::handle app = f[0];
    py::tuple closure(7);
    closure[0] = app;
    for (size_t i = 0; i < 6; ++i) {
        closure[i + 1] = f.closure(i);
    }
    return FunctionBuilder(f.globals(), "guarded", guarded_impl)
        .qualname("edit.<locals>.guarded")
        .param("scope")
        .param("receive")
        .param("send")
        .closure(closure)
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
    py::list headers;
    for (const auto &[name, value] :
         {std::pair{"content-security-policy", kContentPolicy},
          std::pair{"referrer-policy", "no-referrer"}, std::pair{"x-frame-options", "DENY"},
          std::pair{"x-content-type-options", "nosniff"}}) {
        headers.append(py::make_tuple(py::bytes(name), py::bytes(value)));
    }
    // The page without its token runs one script of its own, named by its hash.
    py::object digest = py::module_::import("hashlib")
                            .attr("sha256")(py::str(kTokenScript).attr("encode")("utf-8"))
                            .attr("digest")();
    py::str hash = py::module_::import("base64").attr("b64encode")(digest).attr("decode")("ascii");
    py::str token_page_policy =
        py::str("default-src 'none'; script-src 'sha256-{}'; frame-ancestors 'none'; "
                "base-uri 'none'; form-action 'none'")
            .format(hash);
    py::object guard =
        FunctionBuilder(f.globals(), "guard", guard_impl)
            .qualname("edit.<locals>.guard")
            .param("app")
            .closure(py::make_tuple(settings.token, settings.hosts, settings.origins,
                                    settings.max_size, py::tuple(headers), token_page_policy))
            .build();
    app.attr("add_middleware")(guard);
}

py::object size_type(const Frame &f) {
    return FunctionBuilder(f.globals(), "size", size_impl).param("text").build();
}

} // namespace tavrin::package::command
