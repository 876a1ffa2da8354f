// The edit server's drafts: the page's unsaved values for FILE, kept in the user's state
// directory, so that they outlive the run and its port (a browser keeps its storage per address).
#include "package/command/edit_draft.h"

#include "package/command/page_yaml.h"
#include "package/command/shared.h"
#include "package/node/sendable.h"

#include <optional>
#include <string>

namespace tavrin::package::command {

using namespace rt;

namespace {

// Drafts may hold secrets: the directory is the user's alone, and so is every file in it.
constexpr int kDirectoryMode = 0700;

FunctionBuilder endpoint(const Frame &f, const char *name, Impl impl) {
    return FunctionBuilder(f.globals(), name, impl).qualname(std::string("edit.<locals>.") + name);
}

// `$XDG_STATE_HOME/tavrin/drafts`, `~/.local/state/tavrin/drafts` where it is unset or not an
// absolute path (as the XDG rules say to ignore it then).
py::object drafts_directory(const Frame &f) {
    py::object os = f.global("os");
    py::object os_path = os.attr("path");
    py::object state_home = os.attr("environ").attr("get")("XDG_STATE_HOME", "");
    if (!truthy(state_home) || !truthy(os_path.attr("isabs")(state_home))) {
        state_home = os_path.attr("join")(os_path.attr("expanduser")("~"), ".local", "state");
    }
    return os_path.attr("join")(state_home, "tavrin", "drafts");
}

// Where the draft of `file` is kept: one file per resolved path, named by its hash.
struct DraftPlace {
    py::object directory;
    py::object path;     // the draft's file
    py::object resolved; // the served file's resolved path, which the draft names
};

DraftPlace draft_place(const Frame &f, py::handle file) {
    py::object os_path = f.global("os").attr("path");
    DraftPlace place;
    place.directory = drafts_directory(f);
    // Without a home (`~` left as it is), a relative path would put drafts where the server runs.
    if (!truthy(os_path.attr("isabs")(place.directory))) {
        raise_instance(http_error(f, 500,
                                  py::str("cannot keep drafts: set XDG_STATE_HOME or HOME to an "
                                          "absolute path")));
    }
    place.resolved = os_path.attr("realpath")(file);
    py::object key = py::module_::import("hashlib")
                         .attr("sha256")(place.resolved.attr("encode")("utf-8", "surrogateescape"))
                         .attr("hexdigest")();
    place.path = os_path.attr("join")(place.directory, key + py::str(".json"));
    return place;
}

[[noreturn]] void cannot_keep(const Frame &f, const DraftPlace &place, py::error_already_set &e) {
    py::str detail =
        py::str("cannot keep the draft in {}: {}").format(place.directory, reason_of(e));
    raise_while_handling(http_error(f, 500, detail), e);
}

// The directory, made when missing, and made the user's alone when it was not.
void prepare_directory(const Frame &f, const DraftPlace &place) {
    py::object os = f.global("os");
    py::object parent = os.attr("path").attr("dirname")(place.directory);
    os.attr("makedirs")(parent, "mode"_a = kDirectoryMode, "exist_ok"_a = true);
    os.attr("makedirs")(place.directory, "mode"_a = kDirectoryMode, "exist_ok"_a = true);
    py::object stat = py::module_::import("stat");
    py::object info = os.attr("lstat")(place.directory);
    if (!truthy(stat.attr("S_ISDIR")(info.attr("st_mode"))) ||
        !py::object(info.attr("st_uid")).equal(os.attr("getuid")())) {
        raise(PyExc_PermissionError, "it is not a directory of this user's own");
    }
    if (!py::object(stat.attr("S_IMODE")(info.attr("st_mode"))).equal(py::int_(kDirectoryMode))) {
        os.attr("chmod")(place.directory, kDirectoryMode);
    }
}

// `text` written as the draft's file in one step: a temporary file beside it (mkstemp makes it
// 0600 whatever the umask), flushed, then renamed over it.
void write_draft(const Frame &f, const DraftPlace &place, py::handle text) {
    py::object os = f.global("os");
    py::tuple made = py::module_::import("tempfile")
                         .attr("mkstemp")("dir"_a = place.directory, "prefix"_a = ".draft-",
                                          "suffix"_a = ".tmp");
    py::object temporary = made[1];
    try {
        py::object out = os.attr("fdopen")(made[0], "wb");
        try {
            out.attr("write")(text.attr("encode")("utf-8"));
            out.attr("flush")();
            os.attr("fsync")(out.attr("fileno")());
        } catch (py::error_already_set &) {
            out.attr("close")();
            throw;
        }
        out.attr("close")();
        os.attr("replace")(temporary, place.path);
    } catch (py::error_already_set &) {
        if (truthy(os.attr("path").attr("exists")(temporary))) {
            os.attr("unlink")(temporary);
        }
        throw;
    }
}

// Why `data` (the page's values as JSON text) and `version` cannot be a draft, or empty: what is
// kept must be served again as it is, so it holds only text UTF-8 can encode, JSON, and nesting
// the page and the writer take.
py::str draft_problem(const Frame &f, py::handle data, py::handle version) {
    py::str where = node::first_unsendable(py::make_tuple(data, version));
    if (truthy(where)) {
        return py::str("a draft holds only text UTF-8 can encode: {}").format(where);
    }
    py::object values;
    std::optional<py::error_already_set> failed =
        failure_of([&] { values = f.global("json").attr("loads")(data); });
    if (failed) {
        if (!failed->matches(PyExc_ValueError) && !failed->matches(PyExc_RecursionError)) {
            throw *failed;
        }
        return py::str("a draft's data is JSON text");
    }
    where = node::first_unsendable(values);
    if (truthy(where)) {
        return py::str("a draft's data cannot be kept: {}").format(where);
    }
    return py::str("");
}

// A kept draft that cannot be served is moved out of the way (beside it, as `.unserved`), and
// the server's log says so, so that every later visit is not answered an error.
void set_aside(const Frame &f, const DraftPlace &place, py::handle reason) {
    py::object aside = place.path + py::str(".unserved");
    std::optional<py::error_already_set> failed =
        failure_of([&] { f.global("os").attr("replace")(place.path, aside); });
    if (failed && !is_os_error(*failed)) {
        throw *failed;
    }
    print_err(f, py::str("tavrin edit: note: the draft kept for {} cannot be served ({}); {}")
                     .format(place.resolved, reason,
                             failed ? py::str("it could not be moved aside either: {}")
                                          .format(reason_of(*failed))
                                    : py::str("moved aside to {}").format(aside)));
}

// The draft kept for FILE, or None: a file that is not one of ours, or names another file (a
// hash shared by two paths), is no draft.
py::object read_draft(const Frame &f, const DraftPlace &place) {
    py::object text;
    std::optional<py::error_already_set> failed = failure_of(
        [&] { text = f.global("Path")(place.path).attr("read_text")("encoding"_a = "utf-8"); });
    if (failed && failed->matches(PyExc_FileNotFoundError)) {
        return py::none();
    }
    if (failed && !failed->matches(PyExc_UnicodeDecodeError)) {
        if (!is_os_error(*failed)) {
            throw *failed;
        }
        cannot_keep(f, place, *failed);
    }
    py::object kept;
    if (!failed) {
        failed = failure_of([&] { kept = f.global("json").attr("loads")(text); });
    }
    if (failed) {
        if (!failed->matches(PyExc_ValueError) && !failed->matches(PyExc_RecursionError)) {
            throw *failed;
        }
        set_aside(f, place, py::str("it is not JSON text"));
        return py::none();
    }
    if (!py::isinstance<py::dict>(kept) || !kept.attr("get")("path").equal(place.resolved) ||
        !py::isinstance<py::str>(kept.attr("get")("data"))) {
        return py::none();
    }
    py::object version = kept.attr("get")("version");
    py::str problem = !version.is_none() && !py::isinstance<py::str>(version)
                          ? py::str("its version is not text")
                          : draft_problem(f, kept["data"], version);
    if (truthy(problem)) {
        set_aside(f, place, problem);
        return py::none();
    }
    py::dict draft;
    draft["data"] = kept["data"];
    draft["version"] = version;
    py::object at = kept.attr("get")("at");
    draft["at"] = py::isinstance<py::int_>(at) && !py::isinstance<py::bool_>(at) ? at : py::none();
    return draft;
}

// GET draft/: {"draft": the draft kept for FILE, or None}. closure: (file,)
py::object get_draft_impl(Frame &f) {
    DraftPlace place = draft_place(f, f.closure(0));
    py::dict answer;
    answer["draft"] = read_draft(f, place);
    return answer;
}

// PUT draft/: the page's unsaved values (its JSON, as text) and the version of FILE they were
// made on, kept until the page deletes them. closure: (file,)
py::object put_draft_impl(Frame &f) {
    py::handle data = f[0], version = f[1];
    py::object json = f.global("json");
    py::str problem = draft_problem(f, data, version);
    if (truthy(problem)) {
        raise_instance(http_error(f, 422, problem));
    }
    DraftPlace place = draft_place(f, f.closure(0));
    py::dict kept;
    kept["path"] = place.resolved;
    kept["version"] = version;
    kept["at"] =
        py::int_(f.global("int")(py::module_::import("time").attr("time")() * py::float_(1000.0)));
    kept["data"] = data;
    try {
        prepare_directory(f, place);
        write_draft(f, place, json.attr("dumps")(kept));
    } catch (py::error_already_set &e) {
        if (!is_os_error(e)) {
            throw;
        }
        cannot_keep(f, place, e);
    }
    py::dict answer;
    answer["kept"] = true;
    answer["at"] = kept["at"];
    return answer;
}

// DELETE draft/: no draft for FILE any more. closure: (file,)
py::object delete_draft_impl(Frame &f) {
    DraftPlace place = draft_place(f, f.closure(0));
    try {
        f.global("os").attr("unlink")(place.path);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_FileNotFoundError)) {
            if (!is_os_error(e)) {
                throw;
            }
            cannot_keep(f, place, e);
        }
    }
    py::dict answer;
    answer["kept"] = false;
    return answer;
}

} // namespace

void add_draft_routes(const Frame &f, py::handle app, py::handle file) {
    py::object fastapi = f.global("fastapi");
    py::object optional_str = f.global("Optional")[f.global("str")];
    // One Body per parameter: FastAPI keeps its annotation on it.
    auto embedded = [&](py::handle fallback) {
        return fastapi.attr("Body")(fallback, "embed"_a = true);
    };
    py::tuple closure = py::make_tuple(file);
    app.attr("get")("/draft/", "summary"_a = "The page's unsaved values for the file")(
        endpoint(f, "get_draft", get_draft_impl)
            .returns(f.global("dict"))
            .closure(closure)
            .build());
    app.attr("put")("/draft/", "summary"_a = "Keep the page's unsaved values for the file")(
        endpoint(f, "put_draft", put_draft_impl)
            .param("data", f.global("str"), embedded(py::ellipsis()))
            .param("version", optional_str, embedded(py::none()))
            .returns(f.global("dict"))
            .closure(closure)
            .build());
    app.attr("delete")("/draft/", "summary"_a = "Forget the page's unsaved values for the file")(
        endpoint(f, "delete_draft", delete_draft_impl)
            .returns(f.global("dict"))
            .closure(closure)
            .build());
}

} // namespace tavrin::package::command
