// Where in a YAML text the errors of a failed validation lie, and hints where YAML 1.1 surprised.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace py = pybind11;

namespace tavrin::package {

// One line of a report on a file: a validation error or a hint, and where it points.
struct Finding {
    long line = 0; // 1-based; 0 when the text holds nothing to point at
    long column = 0;
    bool hint = false;
    bool warning = false;          // a validated text, though not as its author likely meant
    py::object error = py::none(); // the entry of errors(); None for a hint
    py::str loc;                   // the error's loc joined by dots; empty at the top
    py::str message;
};

// A part of an error's loc as the reports show it: pydantic names a union member by the
// validators wrapped around it, `function-after[_node_validator(), Job]` (once per validator),
// where the reports name the class, `Job`. Any other part is given back as it is.
py::object member_label(py::handle part);
// Every part of `loc` so, as a list.
py::list readable_loc(py::handle loc);

// Places every entry of `errors` (ValidationError.errors()) in `text`, composed again with the
// safe loader of `yaml`, adds hints where the YAML 1.1 reading likely surprised the author, and
// ends with the duplicate keys of `text`. With `text` None (the text could not be read again)
// the findings have no place.
std::vector<Finding> place_errors(py::handle yaml, py::handle text, py::handle errors);

// The entries of `errors` placed in `text` as place_errors places them, without the duplicate
// keys and the note on an empty text.
std::vector<Finding> place_entries(py::handle yaml, py::handle text, py::handle errors);

// Warnings on a text that validated, or failed: each key that `unknown` lists (entries of type
// "unknown_key" with "loc", "owner" and "fields", the keys its model reads), at the key and with
// the nearest field, and every number YAML 1.1 read other than written (`1:30` as 90, `0755` as
// 493) where no finding of `placed` already stands, each followed by its hints.
std::vector<Finding> place_warnings(py::handle yaml, py::handle text, py::handle unknown,
                                    const std::vector<Finding> &placed);

// Every key that a mapping of `text` holds again (YAML forbids it; the loader keeps the last
// value silently), as an error of type "duplicate_key" at the later key whose message names
// where the earlier one stands.
std::vector<Finding> duplicate_keys(py::handle yaml, py::handle text);

// `file:line:col: loc: message` (`file:line:col: hint: message` for a hint, `file:line:col:
// warning: loc: message` for a warning), leaving out the place when it is unknown and the loc
// when it is empty.
py::str finding_text(py::handle file, const Finding &finding);

} // namespace tavrin::package
