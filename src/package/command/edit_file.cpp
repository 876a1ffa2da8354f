// The edit server's routes for FILE: what the page reads, what a save would change, the save,
// and the same for the page's text view.
#include "package/command/edit_file.h"

#include "package/command/page_yaml.h"
#include "package/command/shared.h"
#include "package/file_write.h"
#include "package/node/sendable.h"
#include "package/node/yaml_update.h"

#include <optional>
#include <string>

namespace tavrin::package::command {

using namespace rt;

namespace {

FunctionBuilder endpoint(const Frame &f, const char *name, Impl impl) {
    return FunctionBuilder(f.globals(), name, impl).qualname(std::string("edit.<locals>.") + name);
}

// FILE as it is on disk: its text (None when there is no file yet) and its version, the hash of
// its bytes (empty when there is no file).
struct OnDisk {
    py::object text = py::none();
    py::object version = py::str("");
};

py::object version_of(py::handle bytes) {
    return py::module_::import("hashlib").attr("sha256")(bytes).attr("hexdigest")();
}

OnDisk read_disk(const Frame &f, py::handle path) {
    OnDisk disk;
    if (!truthy(f.global("os").attr("path").attr("exists")(path))) {
        return disk;
    }
    try {
        py::object bytes = f.global("Path")(path).attr("read_bytes")();
        disk.text = bytes.attr("decode")("utf-8");
        disk.version = version_of(bytes);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_UnicodeDecodeError)) {
            throw;
        }
        py::str detail = py::str("cannot read {}: {}").format(path, reason_of(e));
        raise_while_handling(http_error(f, 500, detail), e);
    }
    return disk;
}

// GET file/: the file's YAML as data, not validated, so that the page shows errors at fields,
// and the version a save sends back.
// closure: (path,)
py::object read_file_impl(Frame &f) {
    py::handle path = f.closure(0);
    OnDisk disk = read_disk(f, path);
    py::dict answer;
    answer["path"] = path;
    answer["version"] = disk.version;
    answer["data"] = disk.text.is_none() ? py::object(py::none()) : page_data(f, disk.text);
    // The file's own text, comments and all, for the page's text view.
    if (!disk.text.is_none()) {
        answer["text"] = disk.text;
    }
    return answer;
}

// 409: FILE changed since the page read it. The answer carries what it holds now.
[[noreturn]] void changed_on_disk(const Frame &f, py::handle path, const OnDisk &disk) {
    py::dict detail;
    detail["message"] = py::str("{} changed on disk since it was read").format(path);
    detail["version"] = disk.version;
    detail["data"] = py::none();
    detail["text"] = disk.text;
    if (!disk.text.is_none()) {
        try {
            detail["data"] = page_data(f, disk.text);
        } catch (py::error_already_set &e) {
            if (!e.matches(f.global("fastapi").attr("HTTPException"))) {
                throw;
            }
            detail["error"] = e.value().attr("detail");
        }
    }
    raise_instance(http_error(f, 409, detail));
}

// What a save of `data` writes: the file as it is, edited where the values changed (the whole
// commented YAML for a new file, or with `rewrite`).
struct Proposal {
    OnDisk disk;
    py::object text;
};

// The text of the last proposal, where it was made for the same file content, values and kind
// of save: the review's diff and the save that follows it are then one computation, and the
// save writes exactly what the review showed.
py::object proposed_before(py::handle state, const OnDisk &disk, py::handle data, bool rewrite) {
    py::object last = state.attr("get")("proposal");
    if (last.is_none()) {
        return py::object();
    }
    auto made = py::reinterpret_borrow<py::tuple>(last);
    py::object version = made[0], rewritten = made[1], values = made[2];
    if (!version.equal(disk.version) || truthy(rewritten) != rewrite || !values.equal(data)) {
        return py::object();
    }
    return made[3];
}

Proposal propose(const Frame &f, py::handle cls, py::handle path, py::handle state, py::handle data,
                 py::handle version, py::handle rewrite) {
    // As validate/ judges it: text that is not valid Unicode, or nesting too deep, is invalid.
    py::list problems = node::unsendable(data.attr("model_dump")(), py::make_tuple("body"));
    if (py::len(problems) > 0) {
        raise_instance(
            f.global("fastapi").attr("exceptions").attr("RequestValidationError")(problems));
    }
    Proposal proposal{read_disk(f, path), py::none()};
    if (!version.is_none() && !version.equal(proposal.disk.version)) {
        changed_on_disk(f, path, proposal.disk);
    }
    proposal.text = proposed_before(state, proposal.disk, data, truthy(rewrite));
    if (proposal.text) {
        return proposal;
    }
    try {
        if (proposal.disk.text.is_none() || truthy(rewrite)) {
            proposal.text = commented_yaml(f, cls, data);
        } else {
            proposal.text =
                node::updated_yaml_text(node_comment_context(), data, proposal.disk.text);
        }
    } catch (py::error_already_set &e) {
        if (e.matches(f.global("yaml").attr("YAMLError"))) {
            py::str detail = py::str("cannot save {}: the file on disk is not valid YAML ({}); "
                                     "mend it, or save with a full rewrite")
                                 .format(path, yaml_problem_text(yaml_problem(e.value())));
            raise_while_handling(http_error(f, 409, detail), e);
        }
        if (!e.matches(PyExc_ValueError)) {
            throw;
        }
        py::str detail = py::str("cannot save {}: {}").format(path, e.value());
        raise_while_handling(http_error(f, 422, detail), e);
    }
    state["proposal"] =
        py::make_tuple(proposal.disk.version, py::bool_(truthy(rewrite)), data, proposal.text);
    return proposal;
}

bool unchanged(const Proposal &proposal) {
    return !proposal.disk.text.is_none() && proposal.text.equal(proposal.disk.text);
}

// POST file/diff/: what a save would change, as the lines of a unified diff.
// closure: (cls, path, state)
py::object diff_file_impl(Frame &f) {
    py::handle path = f.closure(1);
    Proposal proposal = propose(f, f.closure(0), path, f.closure(2), f[0], f[1], f[2]);
    py::object before = proposal.disk.text.is_none() ? py::str("") : proposal.disk.text;
    py::list lines = py::module_::import("difflib").attr("unified_diff")(
        before.attr("splitlines")(), proposal.text.attr("splitlines")(), "fromfile"_a = path,
        "tofile"_a = path, "n"_a = 2, "lineterm"_a = "");
    py::dict answer;
    answer["path"] = path;
    answer["version"] = proposal.disk.version;
    answer["changed"] = py::bool_(!unchanged(proposal));
    answer["diff"] = lines;
    return answer;
}

// PUT file/: FastAPI has validated the body against the model; only FILE is ever written, and
// FILE.bak keeps it as it was before the first save of this server's run.
// closure: (cls, path, state)
py::object save_file_impl(Frame &f) {
    py::handle path = f.closure(1);
    py::handle state = f.closure(2);
    Proposal proposal = propose(f, f.closure(0), path, f.closure(2), f[0], f[1], f[2]);
    py::dict answer;
    answer["path"] = path;
    answer["saved"] = true;
    if (unchanged(proposal)) {
        answer["changed"] = false;
        answer["version"] = proposal.disk.version;
        return answer;
    }
    const bool first = !truthy(state["backed_up"]) && !proposal.disk.text.is_none();
    try {
        write_user_file(path, proposal.text, WriteOptions{first});
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !is_os_error(e)) {
            throw;
        }
        // Text that cannot be encoded (422); a read-only file (409); the system failed (500).
        const int status = e.matches(PyExc_ValueError)        ? 422
                           : e.matches(PyExc_PermissionError) ? 409
                                                              : 500;
        py::str detail = py::str("cannot save {}: {}").format(path, reason_of(e));
        raise_while_handling(http_error(f, status, detail), e);
    }
    if (first) {
        state["backed_up"] = true;
    }
    answer["changed"] = true;
    answer["version"] = version_of(proposal.text.attr("encode")("utf-8"));
    return answer;
}

// POST file/text/: the text a save of `data` would write into `text`, so that the text view
// shows the form's edits in the file's own text. closure: (cls,)
py::object edited_text_impl(Frame &f) {
    py::handle data = f[0];
    py::object text = py::reinterpret_borrow<py::object>(f[1]);
    py::object edited;
    try {
        edited = node::updated_yaml_text(node_comment_context(), data, text);
    } catch (py::error_already_set &e) {
        if (e.matches(f.global("yaml").attr("YAMLError"))) {
            raise_while_handling(http_error(f, 400, yaml_problem_text(yaml_problem(e.value()))), e);
        }
        if (!e.matches(PyExc_ValueError)) {
            throw;
        }
        raise_while_handling(http_error(f, 422, py::str(e.value())), e);
    }
    py::dict answer;
    answer["text"] = edited;
    return answer;
}

// PUT file/text/: the text view's text written as typed, once it reads as a valid
// configuration, with Save's version check, backup and writer; the file must then hold exactly
// that text. closure: (cls, path, state)
py::object save_text_impl(Frame &f) {
    py::handle text = f[0];
    py::handle version = f[1];
    py::handle path = f.closure(1);
    py::handle state = f.closure(2);
    py::dict check = check_text(f, f.closure(0), text);
    if (!truthy(check["valid"])) {
        raise_instance(http_error(f, 422, check["problems"]));
    }
    OnDisk disk = read_disk(f, path);
    if (!version.is_none() && !version.equal(disk.version)) {
        changed_on_disk(f, path, disk);
    }
    py::dict answer;
    answer["path"] = path;
    answer["saved"] = true;
    answer["changed"] = py::bool_(disk.text.is_none() || !disk.text.equal(text));
    answer["version"] = disk.version;
    if (!truthy(answer["changed"])) {
        return answer;
    }
    const bool first = !truthy(state["backed_up"]) && !disk.text.is_none();
    py::object written = text.attr("encode")("utf-8");
    std::optional<py::error_already_set> failed = failure_of([&] {
        write_user_file(path, text, WriteOptions{first});
        if (!f.global("Path")(path).attr("read_bytes")().equal(written)) {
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
    if (first) {
        state["backed_up"] = true;
    }
    answer["version"] = version_of(written);
    return answer;
}

} // namespace

void add_file_routes(const Frame &f, py::handle app, py::handle cls, py::handle file) {
    py::object fastapi = f.global("fastapi");
    py::object optional_str = f.global("Optional")[f.global("str")];
    py::object body = fastapi.attr("Body")(py::ellipsis());
    py::dict state;
    state["backed_up"] = false;
    // No response models: pydantic would make a file's infinities null on their way to the page.
    app.attr("get")("/file/", "summary"_a = "Read the configuration file",
                    "response_model"_a = py::none())(
        endpoint(f, "read_file", read_file_impl).closure(py::make_tuple(file)).build());
    app.attr("post")("/file/diff/", "summary"_a = "What saving the values would change",
                     "response_model"_a = py::none())(
        endpoint(f, "diff_file", diff_file_impl)
            .param("data", py::reinterpret_borrow<py::object>(cls), body)
            .param("version", optional_str, py::none())
            .param("rewrite", f.global("bool"), py::bool_(false))
            .returns(f.global("dict"))
            .closure(py::make_tuple(cls, file, state))
            .build());
    app.attr("put")("/file/", "summary"_a = "Save a valid configuration to the file",
                    "response_model"_a = py::none())(
        endpoint(f, "save_file", save_file_impl)
            .param("data", py::reinterpret_borrow<py::object>(cls), body)
            .param("version", optional_str, py::none())
            .param("rewrite", f.global("bool"), py::bool_(false))
            .returns(f.global("dict"))
            .closure(py::make_tuple(cls, file, state))
            .build());
    // One Body per parameter: FastAPI keeps its annotation on it.
    auto embedded = [&] { return fastapi.attr("Body")(py::ellipsis(), "embed"_a = true); };
    app.attr("post")("/file/text/", "summary"_a = "The file's text with the values written in",
                     "response_model"_a = py::none())(
        endpoint(f, "edited_text", edited_text_impl)
            .param("data", py::reinterpret_borrow<py::object>(cls), embedded())
            .param("text", f.global("str"), embedded())
            .returns(f.global("dict"))
            .build());
    app.attr("put")("/file/text/", "summary"_a = "Save YAML text as typed to the file",
                    "response_model"_a = py::none())(endpoint(f, "save_text", save_text_impl)
                                                         .param("yaml", f.global("str"), embedded())
                                                         .param("version", optional_str, py::none())
                                                         .returns(f.global("dict"))
                                                         .closure(py::make_tuple(cls, file, state))
                                                         .build());
}

} // namespace tavrin::package::command
