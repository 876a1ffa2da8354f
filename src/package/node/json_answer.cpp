// JSON answers of the page's routes that keep non-finite numbers as Infinity, -Infinity and NaN.
#include "package/node/json_answer.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

// render(self, content): Starlette's own text, non-finite numbers allowed.
py::object render_impl(Frame &f) {
    static const Name dumps("dumps"), encode("encode");
    static const Keywords options{"ensure_ascii", "allow_nan", "indent", "separators"};
    py::handle content = f[1];
    py::object json = py::module_::import("json");
    // The keywords pair with the values in order: ensure_ascii False, allow_nan True, indent None
    // and separators without spaces. This is how Starlette's JSONResponse renders, except that
    // allow_nan lets float("inf") out as Infinity instead of raising ValueError.
    py::object text = call(attribute(json, dumps), options, content, py::bool_(false),
                           py::bool_(true), py::none(), py::make_tuple(",", ":"));
    // With ensure_ascii off, the text may hold any character, so it is encoded as UTF-8 to give
    // the bytes a response body needs.
    return call_method(text, encode, py::str("utf-8"));
}

// http_error(request, exc): closure (answer_class,). A status that allows no body gets none.
py::object http_error_impl(Frame &f) {
    static const Name status_code("status_code"), headers_name("headers"), detail("detail"),
        is_body_allowed("is_body_allowed_for_status_code"), response("Response");
    static const Keywords status_and_headers{"status_code", "headers"};
    py::handle exc = f[1];
    py::object status = attribute(exc, status_code);
    // An exception without a headers attribute gives None, which the response takes as no extra
    // headers.
    py::object headers = attribute_or(exc, headers_name, py::none());
    py::object utils = py::module_::import("fastapi.utils");
    // A status such as 204 or 304 gets a bare Response with only status and headers, and the
    // detail is dropped.
    if (!truthy(call(attribute(utils, is_body_allowed), status))) {
        py::object plain = attribute(py::module_::import("starlette.responses"), response);
        return call(plain, status_and_headers, status, headers);
    }
    py::dict body;
    body["detail"] = attribute(exc, detail);
    // The body goes in positionally as the content, and status and headers fill the two keywords
    // in order.
    return call(f.closure(0), status_and_headers, body, status, headers);
}

// invalid_request(request, exc): closure (answer_class,). The errors as FastAPI writes them.
py::object invalid_request_impl(Frame &f) {
    static const Name errors("errors"), jsonable_encoder("jsonable_encoder");
    static const Keywords with_status{"status_code"};
    py::handle exc = f[1];
    py::object encoder = attribute(py::module_::import("fastapi.encoders"), jsonable_encoder);
    py::dict body;
    // jsonable_encoder turns the error list into plain JSON data, as FastAPI's own handler does
    // before answering; its entries may quote inputs of any type.
    body["detail"] = call(encoder, call_method(exc, errors));
    return call(f.closure(0), with_status, body, py::int_(422));
}

// Builds a fresh Python function named `name` in f's module, taking (request, exc), whose closure
// 0 is answer_class. Both error impls read the class from there.
py::object handler(const Frame &f, const char *name, Impl impl, py::handle answer_class) {
    return FunctionBuilder(f.globals(), name, impl)
        .param("request")
        .param("exc")
        .closure(py::make_tuple(answer_class))
        .build();
}

// handle(self, scope, receive, send): closure (base, answer_class). The base route's own, with a
// request that does not validate answered in `answer_class` where the application left FastAPI's
// default handler in place: the handlers of a request travel in its scope.
py::object answering_handle_impl(Frame &f) {
    static const Name handle("handle"), get("get"), copy("copy"),
        request_validation_error("RequestValidationError"),
        stock_handler("request_validation_exception_handler");
    py::handle self = f[0], scope = f[1], receive = f[2], send = f[3];
    py::handle base = f.closure(0);
    py::str key("starlette.exception_handlers");
    // Where present, the scope's entry is a pair: handlers by exception type, then a second table
    // that is passed on as it is.
    py::object handlers = call_method(scope, get, key);
    if (!handlers.is_none()) {
        auto pair = py::reinterpret_borrow<py::tuple>(handlers);
        py::object invalid =
            attribute(py::module_::import("fastapi.exceptions"), Name("RequestValidationError"));
        py::object stock = attribute(py::module_::import("fastapi.exception_handlers"),
                                     Name("request_validation_exception_handler"));
        py::object by_type = pair[0];
        // Only FastAPI's stock handler is replaced. An application's own handler, or no entry at
        // all (get gives None), leaves the scope untouched.
        if (call_method(by_type, get, invalid).is(stock)) {
            // Copies of the table and of the scope keep the change to this request, so the
            // application's table, shared by every request, stays as it was.
            py::object ours = call_method(by_type, copy);
            set_item(ours, invalid,
                     handler(f, "invalid_request", invalid_request_impl, f.closure(1)));
            py::object answered = call_method(scope, copy);
            set_item(answered, key, py::make_tuple(ours, pair[1]));
            // base.handle is the unbound function, so self goes first.
            return call(attribute(base, handle), self, answered, receive, send);
        }
    }
    return call(attribute(base, handle), self, scope, receive, send);
}

} // namespace

py::object answering_route_class(const Frame &f, py::handle answer_class) {
    static const Name fastapi("fastapi"), routing("routing"), api_route("APIRoute");
    // Read through the module global `fastapi`, which f's module must already hold.
    py::object base = attribute(attribute(f.global(fastapi), routing), api_route);
    // The closure carries base, whose handle does the work, and answer_class for the validation
    // handler that handle builds for each request.
    py::object handle = FunctionBuilder(f.globals(), "handle", answering_handle_impl)
                            .qualname("AnsweringRoute.handle")
                            .param("self")
                            .param("scope")
                            .param("receive")
                            .param("send")
                            .closure(py::make_tuple(base, answer_class))
                            .build();
    return make_class(f.globals(), "AnsweringRoute", py::make_tuple(base), [&](py::object &ns) {
        ns["__doc__"] = "A route whose invalid requests are answered in the router's JSON.";
        ns["handle"] = handle;
    });
}

py::object json_answer_class(const Frame &f) {
    static const Name json_response("JSONResponse");
    py::object base = attribute(py::module_::import("starlette.responses"), json_response);
    py::object render = FunctionBuilder(f.globals(), "render", render_impl)
                            .qualname("NonFiniteJSONResponse.render")
                            .param("self")
                            .param("content")
                            .returns(f.global("bytes"))
                            .build();
    return make_class(f.globals(), "NonFiniteJSONResponse", py::make_tuple(base),
                      [&](py::object &ns) {
                          ns["__doc__"] = "JSON that writes non-finite numbers as Infinity, "
                                          "-Infinity and NaN, as Python's json reads them.";
                          ns["render"] = render;
                      });
}

// Registering on Starlette's HTTPException also covers FastAPI's HTTPException, its subclass. Both
// registrations take the place of the handlers FastAPI installs by default for these types.
void answer_errors_with(const Frame &f, py::handle app, py::handle answer_class) {
    static const Name add_exception_handler("add_exception_handler"),
        http_exception("HTTPException"), request_validation_error("RequestValidationError");
    py::object starlette_errors = py::module_::import("starlette.exceptions");
    py::object fastapi_errors = py::module_::import("fastapi.exceptions");
    call_method(app, add_exception_handler, attribute(starlette_errors, http_exception),
                handler(f, "http_error", http_error_impl, answer_class));
    call_method(app, add_exception_handler, attribute(fastapi_errors, request_validation_error),
                handler(f, "invalid_request", invalid_request_impl, answer_class));
}

} // namespace tavrin::package::node
