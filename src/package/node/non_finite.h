// Non-finite floats put back into data read from pydantic's JSON text, which writes them as null.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package::node {

// Whether `data` (dicts and lists as json.loads builds them) holds a None anywhere.
bool holds_null(py::handle data);

// Puts the non-finite floats of `values` (the same values dumped in pydantic's python mode,
// which keeps them) where `data` has None in their place; everything else stays as it is.
void restore_non_finite(py::handle data, py::handle values);

// The options of model_dump_json that decide what is dumped, in its keyword order.
struct DumpSelection {
    py::handle include, exclude, by_alias, exclude_unset, exclude_defaults, exclude_none,
        round_trip;
};

// `data`, parsed from `model.model_dump_json(...)`, with the non-finite floats that the JSON
// text wrote as null put back: read from `model.model_dump(mode="python", ...)` when `data` holds
// a None. Where that second dump fails, `data` stays as it is.
void keep_non_finite(py::handle model, py::handle data, const DumpSelection &selection);

} // namespace tavrin::package::node
