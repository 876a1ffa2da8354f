// Writing data as YAML as `yaml.safe_dump` does: natively where the text is the same, else
// through PyYAML.
#pragma once

#include "yaml/comment_tree.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::yaml {

// `yaml.safe_dump(data, indent=indent, sort_keys=False, allow_unicode=True,
// default_flow_style=False)`, without the allow_unicode keyword when `allow_unicode` is false.
// Where that is PyYAML's own safe_dump, with its own representers and implicit resolvers, the
// native writer writes the text (see yaml/writer.h for what it leaves to PyYAML).
py::object dump_yaml(py::handle yaml, py::handle data, py::handle indent, bool allow_unicode);

// The commented dump of `data` written in one pass by the native writer (write_commented_yaml,
// Unicode as itself), where dump_yaml's text would be the native writer's and holds no line
// break that PyYAML's reader folds; null otherwise.
py::object dump_commented_yaml(py::handle yaml, py::handle data, py::handle indent,
                               py::handle header, const CommentTree &comments);

} // namespace tavrin::yaml
