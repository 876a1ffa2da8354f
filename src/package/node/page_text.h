// YAML text the page sends: read as data fit for JSON, or checked against a model, with where
// it fails; and the endpoints that answer the page with it.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::node {

// A YAML error as `line:col: problem` (1-based), or its text on one line when it has no place.
// A reader's error (a character YAML does not allow) gives only its position in the text: with
// `text`, the str it was read from, that becomes its line and column.
struct YamlProblem {
    long line = 0;
    long column = 0;
    py::str message;
};
YamlProblem yaml_problem(py::handle error, py::handle text = py::handle());
py::str yaml_problem_text(const YamlProblem &problem);

// fastapi.HTTPException(status, detail) of `f`'s module, to raise.
py::object http_error(const rt::Frame &f, int status, py::handle detail);

// Parsed YAML made fit for JSON: dates as ISO text, bytes as base64; non-finite numbers stay, for
// the answers that write them as Infinity, -Infinity and NaN (json_answer.h).
py::object json_able(const rt::Frame &f, py::handle data);

// `text` (a str) loaded as the package loads YAML, with the `yaml` and `fastapi` of `f`'s module,
// as data fit for JSON. Raises fastapi.HTTPException(400) with a one-line reason when it is not
// YAML, when its aliases reach too far, when it nests too deeply or holds an integer Python will
// not read, when it holds text that is not valid Unicode, and when two keys of one mapping would
// become the same JSON key (the page would silently drop one of the two values).
py::object page_data(const rt::Frame &f, py::handle text);

// `text` checked against the configuration class `cls`: {"data", "problems", "valid"}. `data` is
// what the text reads as (None when it cannot be read: its syntax, or what keeps it from the
// page); each problem is {"line", "column", "loc", "msg", "hint", "warning"}, placed at its line
// and column (0 when unknown), `loc` empty for the text's own errors; hints and warnings (keys the
// model ignores, numbers not as written; "hint" is true for them too) leave the text valid.
py::dict check_text(const rt::Frame &f, py::handle cls, py::handle text);

// The endpoints `POST parse-yaml/` ({"data"} or 400) and `POST check-yaml/` (check_text's
// answer) for the module of `f`, named `name` with `qualname_prefix` before it in their
// qualified names. A text longer than `most_chars` characters is answered 413; None sets no
// bound (a server guard sets one).
py::object parse_yaml_endpoint(const rt::Frame &f, const char *qualname_prefix, const char *name,
                               py::handle most_chars);
py::object check_yaml_endpoint(const rt::Frame &f, const char *qualname_prefix, const char *name,
                               py::handle cls, py::handle most_chars);

} // namespace tavrin::package::node
