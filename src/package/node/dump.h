// Writing a configuration's data as commented YAML, as model_dump_yaml writes its dump.
#pragma once

#include "package/node/comments.h"

namespace tavrin::package::node {

// `data`, the dump of `self` (keys as ctx.by_alias says), written with the `yaml` of
// ctx.globals and commented with `self`'s titles and documentation: model_dump_yaml's text for
// the data given, so that a file's own values (real secrets) can be written the same way.
py::object commented_dump(const CommentContext &ctx, py::handle self, py::handle data,
                          py::handle indent);

} // namespace tavrin::package::node
