// Python data written as YAML text, character for character as PyYAML's safe_dump writes it.
#pragma once

#include "yaml/comment_tree.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::yaml {

// The text of `yaml.safe_dump(data, sort_keys=False, default_flow_style=False,
// allow_unicode=allow_unicode, indent=indent)` for `indent` from 2 to 9, written natively; null
// where the data hold something it leaves to PyYAML: a value of another type than dict, list,
// str, int, float, bool and None (subclasses included), a container reached twice (PyYAML
// writes an anchor), or a Python error on the way (deep nesting, an int too long for str),
// which PyYAML then raises itself.
py::object write_block_yaml(py::handle data, int indent, bool allow_unicode);

// The commented dump of `data` in one pass: write_block_yaml's text with the rows of `header`
// and an empty line first, an empty line after every line that ends outside a value, the lines
// of `comments` above the rows of their keys and entries, runs of empty lines outside values
// written as one, and (where `comments` holds any) no blanks or line breaks at either end: the
// text the comment pass makes of the rows of the plain dump. Null where write_block_yaml is,
// and where only the rows place the comments: data other than a non-empty dict, keys other than
// str, a complex key, comment lines for the top of the content.
py::object write_commented_yaml(py::handle data, int indent, bool allow_unicode, py::handle header,
                                const CommentTree &comments);

} // namespace tavrin::yaml
