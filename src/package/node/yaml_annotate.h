// The titles and documentation of a configuration's nodes as comments in the user's own file.
#pragma once

#include "package/node/comments.h"
#include "runtime/runtime.h"

namespace tavrin::package::node {

// `text` with the comment lines the commented dump writes above the key of every node-valued
// field of `instance` (and the empty line before them where the dump has one), inserted above
// the key's own comment lines; with ctx.describe also every field's description and the nodes
// in lists and dict values, placed as the dump places them. Nothing else changes. A comment already
// there is not added again, so annotating twice equals annotating once. With `old_data` (what the
// text held before an edit), only keys that `old_data` does not have are annotated. `text` comes
// back as the very object when nothing was added.
py::object annotate_yaml_text(const CommentContext &ctx, py::handle yaml, py::handle instance,
                              py::object text, py::handle old_data = py::handle());

} // namespace tavrin::package::node
