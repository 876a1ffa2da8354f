// What JSON, YAML and the page can carry: text that is valid Unicode, nested to a bounded depth.
#pragma once

#include "yaml/limits.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package::node {

using yaml::kMaxNesting;

// The places in `data` (dicts, lists and tuples of plain values, as JSON, YAML or model_dump give
// them) that cannot be sent or written, as pydantic-style errors ({"type", "loc", "msg"}) whose
// `loc` starts with the items of `prefix`: a str or key holding a lone surrogate, which UTF-8
// cannot encode, or nesting past kMaxNesting. At most a few; an empty list when all is well.
py::list unsendable(py::handle data, py::handle prefix);

// The first of them as `where: problem`, for answers that carry one line; empty when none.
py::str first_unsendable(py::handle data);

} // namespace tavrin::package::node
