// YAML's own rules for blanks, line breaks and printable characters, and texts kept to them.
#pragma once

#include "runtime/text.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace tavrin::yaml {

// Blanks and line breaks as YAML knows them. Other characters that Python calls space (no-break
// space, ideographic space, ...) are text to YAML: a plain value may end in one.
inline bool is_yaml_space(Py_UCS4 c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Blanks inside a line: what separates tokens and what a folded line loses at its ends.
inline bool is_yaml_blank(Py_UCS4 c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The text of the one flow scalar (plain, single- or double-quoted) that [begin, end) of `text`
// holds, over as many lines as it takes, folded and unescaped as a YAML reader reads it. False
// when the stretch holds anything else, or a plain scalar that could be more than text.
bool read_flow_scalar(const rt::TextView &text, Py_ssize_t begin, Py_ssize_t end,
                      std::u32string &out);

// `text` made fit to stand in comment lines: every line break YAML knows (CR LF, CR, U+0085,
// U+2028, U+2029) becomes "\n", and every character YAML does not allow in a comment is written
// as a visible escape (\x7f, \ufffe, ...). The very object when nothing needs changing, and
// anything that is not a str, come back as they are.
py::object comment_safe(py::handle text);

// True when `yaml_text` holds U+0085, U+2028 or U+2029 as written: PyYAML's writer leaves them
// raw in quoted values when it may write Unicode, and its reader then folds them.
bool holds_folded_break(py::handle yaml_text);

} // namespace tavrin::yaml
