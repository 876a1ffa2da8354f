// The values a file leaves to be filled in: the placeholders templates write, and masked secrets.
#pragma once

#include "package/command/shared.h"

namespace tavrin::package::command {

// Adds to `check` of the file at `path` an error "fill in this value" at every fill-in
// placeholder of tavrin.utils its text holds and at every secret field of `cls` whose value is
// the mask that dumps write for secrets, whether the rest validates or not. They replace the
// errors the placeholders caused where they stand; a file that holds one is invalid.
void report_unfilled(const rt::Frame &f, py::handle cls, py::handle path, FileCheck &check);

} // namespace tavrin::package::command
