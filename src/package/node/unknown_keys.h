// The keys of a configuration's data that its models ignore (pydantic's extra="ignore").
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::node {

// Every key of `data` (what the text read as) that the model of `instance` (validated from it)
// and its nested models ignore, as error_places' "unknown_key" entries: the loc of the key as
// the data spell it, the owner named (the model's class at the top, else the loc above the key)
// and the keys the owner reads. Models with extra="allow" or "forbid" ignore nothing.
py::list unknown_keys(py::handle instance, py::handle data);

} // namespace tavrin::package::node
