// A configuration written into the YAML text of its file with the smallest change.
#pragma once

#include "package/node/comments.h"
#include "runtime/runtime.h"

namespace tavrin::package::node {

// `text` (a file's YAML) changed to hold `instance`: values that differ from what the text gives
// are edited in place, new sections get their comments, and keys the model does not know or the
// text leaves to their defaults stay. `text` itself when it already holds `instance`. Raises
// YAMLError when `text` does not parse, ValueError naming the construct when a change cannot be
// made in place or the result would not validate as `instance` again.
py::object updated_yaml_text(const CommentContext &ctx, py::handle instance,
                             const py::object &text);

} // namespace tavrin::package::node
