// The edit server's routes for FILE: read with a version, preview a save as a diff, save.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::command {

// GET file/, POST file/diff/ and PUT file/ of `app` for the configuration class `cls` on `file`.
void add_file_routes(const rt::Frame &f, py::handle app, py::handle cls, py::handle file);

} // namespace tavrin::package::command
