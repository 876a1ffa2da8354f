// `tavrin edit MODEL [FILE]`: the model's page served on uvicorn, reading and saving FILE.
#include "package/command/edit_guard.h"
#include "package/command/page_yaml.h"
#include "package/command/shared.h"
#include "package/node/sendable.h"
#include "package/node/yaml_edit.h"

#include <optional>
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

// YAML text as data fit for JSON; what keeps it from the page is the 400 answer.
py::object yaml_data(const Frame &f, py::handle text) {
    return page_data(f, text);
}

// GET file/: the file's YAML as data, not validated, so that the page shows errors at fields.
// closure: (path,)
py::object read_file_impl(Frame &f) {
    py::handle path = f.closure(0);
    py::dict answer;
    answer["path"] = path;
    if (!truthy(f.global("os").attr("path").attr("exists")(path))) {
        answer["data"] = py::none();
        return answer;
    }
    py::object text;
    try {
        text = f.global("Path")(path).attr("read_text")("encoding"_a = "utf-8");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_UnicodeDecodeError)) {
            throw;
        }
        py::str detail = py::str("cannot read {}: {}").format(path, reason_of(e));
        raise_while_handling(http_error(f, 500, detail), e);
    }
    answer["data"] = yaml_data(f, text);
    // The file's own text, comments and all, for the page's text view.
    answer["text"] = text;
    return answer;
}

// One problem of a typed text for the page: where it lies (0 when unknown), the loc of a model
// error (empty for YAML syntax) and the message; hints do not make the text invalid.
py::dict text_problem(const Finding &finding) {
    py::dict problem;
    problem["line"] = finding.line;
    problem["column"] = finding.column;
    problem["loc"] = finding.error.is_none() ? py::list() : py::list(finding.error["loc"]);
    problem["msg"] = finding.message;
    problem["hint"] = finding.hint;
    return problem;
}

// The reason the page's YAML reader gives, `line:col: message` or a message alone, as a finding.
Finding reason_finding(py::handle reason) {
    Finding finding;
    py::str text(reason);
    py::list parts = text.attr("split")(":", 2);
    if (py::len(parts) == 3 && truthy(parts[0].attr("isdigit")()) &&
        truthy(parts[1].attr("isdigit")())) {
        finding.line = py::int_(parts[0]).cast<long>();
        finding.column = py::int_(parts[1]).cast<long>();
        finding.message = py::str(parts[2]).attr("strip")();
    } else {
        finding.message = std::move(text);
    }
    return finding;
}

// YAML text checked as the file would be: {data, problems, valid}, data None when the text
// cannot be read as data (its syntax, or what keeps it from the page).
py::dict check_text(const Frame &f, py::handle cls, py::handle text) {
    py::object yaml = f.global("yaml");
    py::dict answer;
    py::list problems;
    answer["data"] = py::none();
    answer["problems"] = problems;
    answer["valid"] = false;
    py::object data;
    if (std::optional<py::error_already_set> failed =
            failure_of([&] { data = page_data(f, text); })) {
        if (!failed->matches(f.global("fastapi").attr("HTTPException"))) {
            throw *failed;
        }
        problems.append(text_problem(reason_finding(failed->value().attr("detail"))));
        return answer;
    }
    answer["data"] = data;
    py::object errors;
    if (std::optional<py::error_already_set> failed =
            failure_of([&] { cls.attr("model_validate")(data); })) {
        if (!failed->matches(f.global("ValidationError"))) {
            throw *failed;
        }
        errors = failed->value().attr("errors")();
    }
    bool valid = true;
    if (errors) {
        for (const Finding &finding : place_errors(yaml, text, errors)) {
            valid = valid && finding.hint;
            problems.append(text_problem(finding));
        }
    }
    answer["valid"] = valid;
    return answer;
}

// POST check-yaml/: the text view's live check. closure: (cls,)
py::object check_yaml_impl(Frame &f) {
    return check_text(f, f.closure(0), f[0]);
}

// POST yaml-text/: the text changed so that it reads as `data`, and nowhere else, so that the
// text view keeps the file's comments across edits in the form. closure: ()
py::object yaml_text_impl(Frame &f) {
    py::handle text = f[0];
    py::handle data = f[1];
    py::object yaml = f.global("yaml");
    py::object edited;
    if (std::optional<py::error_already_set> failed = failure_of([&] {
            edited = node::edit_yaml_text(yaml, py::reinterpret_borrow<py::object>(text), data);
        })) {
        if (failed->matches(yaml.attr("YAMLError"))) {
            raise_while_handling(
                http_error(f, 400, yaml_problem_text(yaml_problem(failed->value()))), *failed);
        }
        if (failed->matches(PyExc_ValueError)) {
            raise_while_handling(http_error(f, 409, py::str(failed->value())), *failed);
        }
        throw *failed;
    }
    py::dict answer;
    answer["text"] = edited;
    return answer;
}

// PUT file-text/: the text view saved as typed, once it reads as a valid configuration; the
// file is read back and must hold exactly that text. closure: (cls, path)
py::object save_text_impl(Frame &f) {
    py::handle text = f[0];
    py::handle cls = f.closure(0);
    py::handle path = f.closure(1);
    py::dict check = check_text(f, cls, text);
    if (!truthy(check["valid"])) {
        raise_instance(http_error(f, 422, check["problems"]));
    }
    std::optional<py::error_already_set> failed = failure_of([&] {
        write_user_file(path, text, WriteOptions{true});
        py::object back = f.global("Path")(path).attr("read_bytes")();
        if (!back.equal(text.attr("encode")("utf-8"))) {
            raise(PyExc_ValueError, "the file did not read back as the text written");
        }
    });
    if (failed) {
        if (!failed->matches(PyExc_ValueError) && !is_os_error(*failed)) {
            throw *failed;
        }
        // A read-only file is the user's to unlock (409); anything else failed here (500).
        const int status = failed->matches(PyExc_PermissionError) ? 409 : 500;
        py::str detail = py::str("cannot save {}: {}").format(path, reason_of(*failed));
        raise_while_handling(http_error(f, status, detail), *failed);
    }
    py::dict answer;
    answer["path"] = path;
    answer["saved"] = true;
    return answer;
}

// PUT file/: FastAPI has validated the body against the model; only FILE is ever written.
// closure: (cls, path)
py::object save_file_impl(Frame &f) {
    py::handle data = f[0];
    py::handle cls = f.closure(0);
    py::handle path = f.closure(1);
    // As validate/ judges it: text that is not valid Unicode, or nesting too deep, is invalid.
    py::list problems = node::unsendable(data.attr("model_dump")(), py::make_tuple("body"));
    if (py::len(problems) > 0) {
        raise_instance(
            f.global("fastapi").attr("exceptions").attr("RequestValidationError")(problems));
    }
    try {
        py::object text = commented_yaml(f, cls, data);
        write_user_file(path, text, WriteOptions{true});
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !is_os_error(e)) {
            throw;
        }
        // The values cannot be written as YAML that reads back (422); the file may not be
        // written as it stands, a read-only file (409); or the system failed (500).
        const int status = e.matches(PyExc_ValueError)        ? 422
                           : e.matches(PyExc_PermissionError) ? 409
                                                              : 500;
        py::str detail = py::str("cannot save {}: {}").format(path, reason_of(e));
        raise_while_handling(http_error(f, status, detail), e);
    }
    py::dict answer;
    answer["path"] = path;
    answer["saved"] = true;
    return answer;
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

// POST parse-yaml/: YAML text the user typed, as data, or where its syntax fails.
py::object parse_yaml_impl(Frame &f) {
    py::handle text = f[0];
    py::dict answer;
    answer["data"] = yaml_data(f, text);
    return answer;
}

py::object make_app(const Frame &f, py::handle cls, py::handle file) {
    py::object fastapi = f.global("fastapi");
    py::object title = cls.attr("get_title")();
    py::object app =
        fastapi.attr("FastAPI")("title"_a = truthy(title) ? title : cls.attr("__name__"));
    app.attr("post")("/validate/", "summary"_a = "校验json数据")(
        endpoint(f, "validate", validate_impl)
            .doc(cls.attr("get_validate_result").attr("__doc__"))
            .param("data", f.global("dict"))
            .returns(f.global("ValidationResult"))
            .closure(py::make_tuple(cls))
            .build());
    app.attr("include_router")(cls.attr("get_api_router")());
    // Beside the page, as its siblings; without FILE there is no file to read or save.
    if (!file.is_none()) {
        app.attr("get")("/file/", "summary"_a = "Read the configuration file")(
            endpoint(f, "read_file", read_file_impl).closure(py::make_tuple(file)).build());
        app.attr("put")("/file/", "summary"_a = "Save a valid configuration to the file")(
            endpoint(f, "save_file", save_file_impl)
                .param("data", py::reinterpret_borrow<py::object>(cls),
                       fastapi.attr("Body")(py::ellipsis()))
                .returns(f.global("dict"))
                .closure(py::make_tuple(cls, file))
                .build());
        app.attr("put")("/file-text/", "summary"_a = "Save YAML text as typed to the file")(
            endpoint(f, "save_text", save_text_impl)
                .param("yaml", f.global("str"),
                       fastapi.attr("Body")(py::ellipsis(), "embed"_a = true))
                .returns(f.global("dict"))
                .closure(py::make_tuple(cls, file))
                .build());
        app.attr("post")("/yaml-text/", "summary"_a = "Change YAML text to read as new data")(
            endpoint(f, "yaml_text", yaml_text_impl)
                .param("text", f.global("str"),
                       fastapi.attr("Body")(py::ellipsis(), "embed"_a = true))
                .param("data", f.global("object"),
                       fastapi.attr("Body")(py::ellipsis(), "embed"_a = true))
                .returns(f.global("dict"))
                .build());
    }
    app.attr("post")("/check-yaml/", "summary"_a = "Check YAML text against the model")(
        endpoint(f, "check_yaml", check_yaml_impl)
            .param("yaml", f.global("str"), fastapi.attr("Body")(py::ellipsis(), "embed"_a = true))
            .returns(f.global("dict"))
            .closure(py::make_tuple(cls))
            .build());
    app.attr("post")("/parse-yaml/", "summary"_a = "Parse YAML text")(
        endpoint(f, "parse_yaml", parse_yaml_impl)
            .param("yaml", f.global("str"), fastapi.attr("Body")(py::ellipsis(), "embed"_a = true))
            .returns(f.global("dict"))
            .build());
    return app;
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
        check_editable(f, file);
        // What saves of an earlier run left when it was killed.
        remove_stale_user_temporaries(file);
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
