// The native comment pass, shared by model_dump_yaml and _add_comment_in_yaml.
#pragma once

#include "runtime/runtime.h"
#include "yaml/lines.h"

#include <vector>

namespace tavrin::package::node {

// What the comment pass needs from the function that runs it: the module globals it looks
// names up in, and the package's own convert_text_to_comment, which it may call directly.
struct CommentContext {
    py::handle globals;
    py::handle own_convert;
    // The keys were written as aliases: the comments go to the keys as written.
    bool by_alias = false;
    // Field descriptions too, and the nodes inside lists and dict values.
    bool describe = false;
};

// One step of the traces: a key as written, or (item not negative) an entry of a sequence.
struct Trace {
    py::object key;
    Py_ssize_t item = -1;
};

// True when `bound`, read as obj._add_comment_in_yaml, is ConfigNode's own method bound to obj:
// no override stands in the way, so the pass can run natively on a shared yaml::YamlLines.
bool is_own_comment_pass(py::handle bound, py::handle obj);

// convert_text_to_comment as the module global names it now, called by keyword; the lines it
// gives must be a str. `text` must already be fit for comment lines (comment_safe).
py::object convert_comment(const CommentContext &ctx, py::handle text, py::handle indent,
                           py::handle level);

// The comment of a field whose own comment (a node's title and documentation, or empty) is
// `comment`: with ctx.describe, the field's description below it, unless it holds that text
// already; `comment` itself otherwise.
py::object field_comment(const CommentContext &ctx, py::handle comment, py::handle info);

// True when `entry`, a node in a list, is the first of its class there (`seen` holds the classes
// met so far and takes `entry`'s): a list documents each class once, at its first entry.
bool first_of_its_class(py::handle entry, py::list &seen);

// The root model's documentation as the comment lines of a dump's header; empty when it has
// none.
py::object header_of(const CommentContext &ctx, py::handle self);

// _add_comment_in_yaml of `node` on `doc`, in place.
void add_comments(const CommentContext &ctx, py::handle node, yaml::YamlLines &doc,
                  py::handle intent, const std::vector<Trace> &base_traces);

// The closure of both methods: the package's own convert_text_to_comment.
py::tuple comment_closure(const rt::ModuleBody &m);

} // namespace tavrin::package::node
