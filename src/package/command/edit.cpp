// `tavrin edit MODEL [FILE]`: the model's page served on uvicorn, reading and saving FILE.
#include "package/command/edit_draft.h"
#include "package/command/edit_file.h"
#include "package/command/edit_guard.h"
#include "package/command/page_yaml.h"
#include "package/command/shared.h"
#include "package/node/json_answer.h"
#include "package/node/page_answer.h"
#include "package/node/sendable.h"

#include <string>
#include <utility>

namespace tavrin::package::command {

using namespace rt;

namespace {

// Configuration files are kilobytes; a page's request carries one of them, as JSON or YAML.
constexpr long kDefaultMaxSize = 2L << 20;

void declare(const Frame &f, py::handle subparsers) {
    py::object parser = subparsers.attr("add_parser")(
        "edit", "help"_a = "edit a configuration on the model's web page",
        "description"_a = "Serve the built-in page of MODEL. With FILE the page starts from that "
                          "file and saves back to it (only a configuration that validates; the "
                          "previous content is kept as FILE.bak). The page's address, printed "
                          "at start, carries a token for this run: scripts send it as the "
                          "'token' query parameter or an 'Authorization: Token ...' header.");
    add_model_argument(parser);
    parser.attr("add_argument")("file", "metavar"_a = "FILE", "nargs"_a = "?",
                                "help"_a = "the YAML file to edit");
    parser.attr("add_argument")("--host", "default"_a = "127.0.0.1",
                                "help"_a = "address to listen on (default: 127.0.0.1)");
    parser.attr("add_argument")("--port", "type"_a = f.global("int"), "default"_a = 8000,
                                "help"_a = "port to listen on, 0 for any free one (default: 8000)");
    parser.attr("add_argument")(
        "--max-size", "type"_a = size_type(f), "default"_a = kDefaultMaxSize, "metavar"_a = "SIZE",
        "help"_a = "largest request the server takes, in bytes or with k, M or G (default: 2M)");
}

FunctionBuilder endpoint(const Frame &f, const char *name, Impl impl) {
    return FunctionBuilder(f.globals(), name, impl).qualname(std::string("edit.<locals>.") + name);
}

// POST validate/, ahead of the router's: the model's verdict, and for data it accepts, whether
// the server can write it, so that the page never calls valid what Save then refuses.
// closure: (cls,)
py::object validate_impl(Frame &f) {
    py::handle data = f[0];
    py::object verdict = f.closure(0).attr("get_validate_result")(data);
    if (!truthy(verdict.attr("result"))) {
        return verdict;
    }
    py::list problems = node::unsendable(data, py::tuple());
    if (py::len(problems) == 0) {
        return verdict;
    }
    return f.global("ValidationResult")("result"_a = false, "detail"_a = problems);
}

// GET /, ahead of the router's: the built-in page, told whether a file is served beside it.
// closure: (page, cache)
py::object page_impl(Frame &f) {
    py::object response_class = f.global("fastapi").attr("responses").attr("HTMLResponse");
    return node::page_answer(f[0], f.closure(0), f.closure(1), node::page_headers(true),
                             response_class);
}

py::object make_app(const Frame &f, py::handle cls, py::handle file) {
    py::object fastapi = f.global("fastapi");
    py::object title = cls.attr("get_title")();
    // No documentation pages: they load their scripts from a CDN, beside the token. Its
    // answers, errors included, write a file's infinities as the router's do.
    py::object answer_class = node::json_answer_class(f);
    py::object app = fastapi.attr("FastAPI")(
        "title"_a = truthy(title) ? title : cls.attr("__name__"), "docs_url"_a = py::none(),
        "redoc_url"_a = py::none(), "default_response_class"_a = answer_class);
    node::answer_errors_with(f, app, answer_class);
    app.attr("post")("/validate/", "summary"_a = "校验json数据")(
        endpoint(f, "validate", validate_impl)
            .doc(cls.attr("get_validate_result").attr("__doc__"))
            .param("data", f.global("dict"))
            .returns(f.global("ValidationResult"))
            .closure(py::make_tuple(cls))
            .build());
    // The page's text view, ahead of the router's own: this server's guard bounds the text.
    // No response model where YAML's data is answered: pydantic would make an infinity null.
    app.attr("post")("/check-yaml/", "summary"_a = "Check YAML text against the model",
                     "response_model"_a = py::none())(
        node::check_yaml_endpoint(f, "edit.<locals>.", "check_yaml", cls, py::none()));
    app.attr("post")("/parse-yaml/", "summary"_a = "Parse YAML text",
                     "response_model"_a = py::none())(
        node::parse_yaml_endpoint(f, "edit.<locals>.", "parse_yaml", py::none()));
    py::object page = py::module_::import("tavrin.node").attr("ui_html");
    if (!file.is_none()) {
        page = node::page_serving_file(page);
    }
    app.attr("get")("/",
                    "summary"_a = "内置用户页面")(endpoint(f, "page", page_impl)
                                                      .param("request", fastapi.attr("Request"))
                                                      .closure(py::make_tuple(page, py::dict()))
                                                      .build());
    app.attr("include_router")(cls.attr("get_api_router")());
    // Beside the page, as its siblings; without FILE there is no file to read or save.
    if (!file.is_none()) {
        add_file_routes(f, app, cls, file);
        add_draft_routes(f, app, file);
    }
    return app;
}

// Why FILE, not a regular file, cannot be edited: a FIFO or a device would block or never end a
// read, and a directory has no text.
const char *not_regular(py::handle mode) {
    py::object stat = py::module_::import("stat");
    const std::pair<const char *, const char *> kinds[] = {
        {"S_ISDIR", "it is a directory, not a regular file"},
        {"S_ISFIFO", "it is a named pipe (FIFO), not a regular file"},
        {"S_ISCHR", "it is a device, not a regular file"},
        {"S_ISBLK", "it is a device, not a regular file"},
        {"S_ISSOCK", "it is a socket, not a regular file"}};
    for (const auto &[test, reason] : kinds) {
        if (truthy(stat.attr(test)(mode))) {
            return reason;
        }
    }
    return "it is not a regular file";
}

// FILE, when it exists, must be a regular file or a symbolic link to one (a loop of links is
// refused here, not at the first save).
void check_kind(const Frame &f, py::handle file) {
    py::object info;
    try {
        info = f.global("os").attr("stat")(file);
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_FileNotFoundError)) {
            return;
        }
        if (!is_os_error(e)) {
            throw;
        }
        usage_error(py::str("cannot edit {}: {}").format(file, reason_of(e)));
    }
    py::object mode = info.attr("st_mode");
    if (!truthy(py::module_::import("stat").attr("S_ISREG")(mode))) {
        usage_error(py::str("cannot edit {}: {}").format(file, not_regular(mode)));
    }
}

// Before anything else: a save that a killed run cut short is undone, and what it left removed.
void recover_file(const Frame &f, py::handle file) {
    int restored = 0;
    try {
        restored = recover_interrupted_user_writes(file);
    } catch (py::error_already_set &e) {
        if (!is_os_error(e)) {
            throw;
        }
        usage_error(py::str("cannot edit {}: {}").format(file, reason_of(e)));
    }
    if (restored > 0) {
        print_err(f, py::str("tavrin edit: note: {} holds its content from before a save that was "
                             "cut short, put back from its journal")
                         .format(file));
    }
    remove_stale_user_temporaries(file);
}

// FILE must be readable when it exists, and its directory must exist when it does not yet.
void check_editable(const Frame &f, py::handle file) {
    py::object os_path = f.global("os").attr("path");
    if (!truthy(os_path.attr("exists")(file))) {
        py::object directory = os_path.attr("dirname")(os_path.attr("abspath")(file));
        if (!truthy(os_path.attr("isdir")(directory))) {
            usage_error(py::str("cannot edit {}: no directory {}").format(file, directory));
        }
        return;
    }
    try {
        f.global("Path")(file).attr("read_text")("encoding"_a = "utf-8");
    } catch (py::error_already_set &e) {
        if (!is_os_error(e) && !e.matches(PyExc_UnicodeDecodeError)) {
            throw;
        }
        usage_error(py::str("cannot read {}: {}").format(file, reason_of(e)));
    }
    py::str refusal = user_file_write_refusal(file);
    if (truthy(refusal)) {
        print_err(f, py::str("tavrin edit: note: {} cannot be saved: {}; the page shows and checks "
                             "it all the same")
                         .format(file, refusal));
    }
}

// A listening socket: the address is printed once connections to it succeed.
py::object listen(const Frame &f, py::handle host, py::handle port) {
    py::object socket = f.global("socket");
    py::object sock;
    try {
        py::object infos =
            socket.attr("getaddrinfo")(host, port, "type"_a = socket.attr("SOCK_STREAM"));
        py::tuple info = infos[py::int_(0)];
        sock = socket.attr("socket")(info[0], info[1], info[2]);
        sock.attr("setsockopt")(socket.attr("SOL_SOCKET"), socket.attr("SO_REUSEADDR"), 1);
        sock.attr("bind")(info[4]);
        sock.attr("listen")(128);
    } catch (py::error_already_set &e) {
        if (!is_os_error(e)) {
            throw;
        }
        if (sock) {
            sock.attr("close")();
        }
        usage_error(py::str("cannot listen on {}:{}: {}").format(host, port, reason_of(e)));
    }
    return sock;
}

py::str address_of(py::handle sock, py::handle token) {
    py::tuple bound = sock.attr("getsockname")();
    py::str host(bound[0]);
    if (truthy(host.attr("__contains__")(":"))) {
        host = py::str("[{}]").format(host);
    }
    return py::str("http://{}:{}/?token={}").format(host, bound[1], token);
}

int run(const Frame &f, py::handle args) {
    py::object port = args.attr("port");
    if (port < py::int_(0) || port > py::int_(65535)) {
        usage_error(py::str("port must be from 0 to 65535, not {}").format(port));
    }
    py::object cls = load_model(f, args.attr("model"));
    py::object file = args.attr("file");
    if (!file.is_none()) {
        check_kind(f, file);
        recover_file(f, file);
        check_editable(f, file);
    }
    py::object uvicorn;
    try {
        uvicorn = f.global("importlib").attr("import_module")("uvicorn");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) {
            throw;
        }
        usage_error(py::str("edit serves the page with uvicorn, which is not installed "
                            "(pip install uvicorn)"));
    }
    py::object app = make_app(f, cls, file);
    py::object sock = listen(f, args.attr("host"), port);
    GuardSettings guard{new_token(f), {}, {}, args.attr("max_size")};
    allow_names(f, args.attr("host"), py::tuple(sock.attr("getsockname")())[1], guard);
    add_guard(f, app, guard);
    py::str address = address_of(sock, guard.token);
    py::str what = file.is_none() ? py::str("{}").format(args.attr("model"))
                                  : py::str("{} ({})").format(file, args.attr("model"));
    f.global("print")(py::str("Editing {} at {} (Ctrl-C stops)").format(what, address),
                      "flush"_a = true);
    py::object config = uvicorn.attr("Config")(app, "log_level"_a = "warning");
    uvicorn.attr("Server")(config).attr("run")("sockets"_a = py::make_tuple(sock));
    return kOk;
}

} // namespace

const Subcommand edit_command = {"edit", declare, run};

} // namespace tavrin::package::command
