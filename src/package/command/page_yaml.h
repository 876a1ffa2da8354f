// What the `edit` server answers the page with: HTTP errors, and YAML text read for the page.
#pragma once

#include "package/node/page_text.h"
#include "runtime/runtime.h"

namespace tavrin::package::command {

// The page's YAML text read as data fit for JSON (400 when it cannot be), and checked against
// the model, as the router's own routes read and check it.
using node::check_text;
using node::page_data;

// fastapi.HTTPException(status, detail), to raise.
using node::http_error;

} // namespace tavrin::package::command
