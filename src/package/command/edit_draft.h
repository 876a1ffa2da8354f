// The edit server's drafts: the page's unsaved values for FILE, kept in the user's state
// directory, so that they outlive the run and its port (a browser keeps its storage per address).
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::command {

// GET, PUT and DELETE draft/ of `app` for `file`: the draft is one file named by the hash of
// `file`'s resolved path, in `$XDG_STATE_HOME/tavrin/drafts` (`~/.local/state/tavrin/drafts`
// by default), a directory of mode 0700 whose files are 0600 and written in one step.
void add_draft_routes(const rt::Frame &f, py::handle app, py::handle file);

} // namespace tavrin::package::command
