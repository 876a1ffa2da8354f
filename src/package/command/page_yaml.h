// YAML text read for the `edit` page: data fit for JSON, or the reason it is not, as a 400 answer.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::command {

// `text` (a str) loaded as the package loads YAML, as data fit for JSON. Raises
// fastapi.HTTPException(400) with a one-line reason when it is not YAML, when its aliases reach
// too far, when it nests too deeply or holds an integer Python will not read, when it holds text
// that is not valid Unicode, and when two keys of one mapping would become the same JSON key (the
// page would silently drop one of the two values).
py::object page_data(const rt::Frame &f, py::handle text);

// fastapi.HTTPException(status, detail), to raise.
py::object http_error(const rt::Frame &f, int status, py::handle detail);

} // namespace tavrin::package::command
