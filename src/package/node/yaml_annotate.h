// The titles and documentation of a configuration's nodes as comments in the user's own file.
#pragma once

#include "package/node/comments.h"
#include "runtime/runtime.h"
#include "yaml/edit.h"

namespace tavrin::package::node {

// `text` with the comment lines the commented dump writes above the key of every node-valued
// field of `instance` (and the empty line before them where the dump has one), inserted above
// the key's own comment lines; with ctx.describe also every field's description and the nodes
// in lists and dict values, placed as the dump places them. Nothing else changes. A comment already
// there is not added again, so annotating twice equals annotating once. `text` comes back as the
// very object when nothing was added.
py::object annotate_yaml_text(const CommentContext &ctx, py::handle yaml, py::handle instance,
                              py::object text);

// The same comments for the keys `edit` writes that `old_data` (what its text held before) does
// not have, added to the edit's change set.
void annotate_edit(const CommentContext &ctx, py::handle instance, yaml::TextEdit &edit,
                   py::handle old_data);

} // namespace tavrin::package::node
