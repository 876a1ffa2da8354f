// The route class of the page's YAML routes: a request body past a size is refused (413) from
// its Content-Length before it is read, and while it streams when it declares none.
#include "package/node/body_cap.h"

#include "package/node/page_text.h"

#include <string>

namespace tavrin::package::node {

using namespace rt;

namespace {

// `pattern.format(*args)`, through the call layer.
template <class... Args> py::str formatted(const char *pattern, const Args &...args) {
    static const Name format("format");
    return call_method(py::str(pattern), format, args...);
}

// message_counted(task): closure (result, received, most). The message the server's receive()
// gave, handed on to the future the route awaits, or the 413 once the body passes `most`.
py::object message_counted_impl(Frame &f) {
    static const Name done("done"), cancelled("cancelled"), cancel("cancel"),
        exception("exception"), set_exception("set_exception"), result_name("result"),
        set_result("set_result"), get("get");
    py::handle task = f[0];
    py::handle result = f.closure(0), received = f.closure(1), most = f.closure(2);
    if (truthy(call_method(result, done))) {
        return py::none(); // the route stopped waiting
    }
    if (truthy(call_method(task, cancelled))) {
        call_method(result, cancel);
        return py::none();
    }
    py::object error = call_method(task, exception);
    if (!error.is_none()) {
        call_method(result, set_exception, error);
        return py::none();
    }
    py::object message = call_method(task, result_name);
    if (py::str(call_method(message, get, py::str("type"))).equal(py::str("http.request"))) {
        py::object body = call_method(message, get, py::str("body"), py::bytes(""));
        py::object total = add(item(received, py::int_(0)), py::int_(py::len(body)));
        set_item(received, py::int_(0), total);
        if (total > py::reinterpret_borrow<py::object>(most)) {
            call_method(
                result, set_exception,
                http_error(
                    f, 413,
                    formatted("the request is more than the {} bytes this route reads", most)));
            return py::none();
        }
    }
    call_method(result, set_result, message);
    return py::none();
}

// receive_counted(): closure (receive, received, most). The server's receive() as an awaitable
// whose message is counted before the route sees it.
py::object receive_counted_impl(Frame &f) {
    static const Name import("__import__"), get_running_loop("get_running_loop"),
        create_future("create_future"), ensure_future("ensure_future"),
        add_done_callback("add_done_callback");
    py::object asyncio = call(f.global(import), py::str("asyncio"));
    py::object result = call_method(call_method(asyncio, get_running_loop), create_future);
    py::object task = call_method(asyncio, ensure_future, call(f.closure(0)));
    py::object counted = FunctionBuilder(f.globals(), "message_counted", message_counted_impl)
                             .param("task")
                             .closure(py::make_tuple(result, f.closure(1), f.closure(2)))
                             .build();
    call_method(task, add_done_callback, counted);
    return result;
}

// The 413 (or 400) answer for a declared Content-Length, as an ASGI app; null to read on.
py::object refusal_for_length(const Frame &f, py::handle scope, py::handle most) {
    static const Name headers("headers"), get("get"), isdigit("isdigit"), isascii("isascii"),
        fastapi("fastapi"), request_name("Request"), int_name("int"), responses("responses"),
        json_response("JSONResponse");
    static const Keywords with_status{"status_code"};
    py::object request = call(attribute(f.global(fastapi), request_name), scope);
    py::object length = call_method(attribute(request, headers), get, py::str("content-length"));
    if (length.is_none()) {
        return py::object();
    }
    int status = 0;
    py::object detail;
    if (!truthy(call_method(length, isdigit)) || !truthy(call_method(length, isascii))) {
        status = 400;
        detail = py::str("Content-Length is not a number");
    } else if (call(f.global(int_name), length) > py::reinterpret_borrow<py::object>(most)) {
        status = 413;
        detail = formatted("the request is {} bytes, more than the {} bytes this route reads",
                           length, most);
    } else {
        return py::object();
    }
    py::dict body;
    body["detail"] = detail;
    return call(attribute(attribute(f.global(fastapi), responses), json_response), with_status,
                body, py::int_(status));
}

// handle(self, scope, receive, send): closure (base,). The base route's own, with the body
// bounded by the class's
// max_yaml_body: refused from its Content-Length before it is read, and counted as it arrives
// (a body without a length, or one that says less than it is).
py::object handle_impl(Frame &f) {
    static const Name handle("handle"), max_yaml_body("max_yaml_body");
    py::handle self = f[0], scope = f[1], receive = f[2], send = f[3];
    py::object most = attribute(self, max_yaml_body);
    py::handle base = f.closure(0);
    if (py::str(item(scope, py::str("type"))).equal(py::str("http"))) {
        if (py::object refusal = refusal_for_length(f, scope, most)) {
            return call(refusal, scope, receive, send);
        }
        py::list received;
        received.append(py::int_(0));
        py::object counted = FunctionBuilder(f.globals(), "receive_counted", receive_counted_impl)
                                 .closure(py::make_tuple(
                                     py::reinterpret_borrow<py::object>(receive), received, most))
                                 .build();
        return call(attribute(base, handle), self, scope, counted, send);
    }
    return call(attribute(base, handle), self, scope, receive, send);
}

} // namespace

py::object capped_route_class(const Frame &f, py::handle base, py::handle most_bytes) {
    static const Name type_name("type"), module_name("__name__");
    py::dict ns;
    ns["__module__"] = f.global(module_name);
    ns["__doc__"] = py::str("A route that reads a request body of at most max_yaml_body bytes.");
    ns["max_yaml_body"] = most_bytes;
    ns["handle"] = FunctionBuilder(f.globals(), "handle", handle_impl)
                       .qualname("YamlTextRoute.handle")
                       .param("self")
                       .param("scope")
                       .param("receive")
                       .param("send")
                       .closure(py::make_tuple(base))
                       .build();
    return call(f.global(type_name), py::str("YamlTextRoute"), py::make_tuple(base), ns);
}

} // namespace tavrin::package::node
