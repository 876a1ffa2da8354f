// Checking the YAML text the page's text view holds, as the file would be checked.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::command {

// `text` checked against the configuration class `cls`: {"data", "problems", "valid"}. `data` is
// what the text reads as (None when it cannot be read: its syntax, or what keeps it from the
// page); each problem is {"line", "column", "loc", "msg", "hint"}, placed at its line and column
// (0 when unknown), `loc` empty for the text's own errors; hints do not make the text invalid.
py::dict check_text(const rt::Frame &f, py::handle cls, py::handle text);

} // namespace tavrin::package::command
