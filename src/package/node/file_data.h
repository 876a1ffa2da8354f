// The one conversion of a configuration into the data its YAML file holds, shared by every path
// that writes or compares a user's file.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package::node {

// A configuration as its YAML file holds it, beside its own dump.
struct FileData {
    py::object dump; // `instance.model_dump(by_alias=True)`: the values the configuration holds
    py::object data; // `dump` as a YAML file holds it
};

// `instance` as the data its YAML file holds. Whatever YAML holds stays itself: text, integers,
// booleans, null, floats with their infinities and NaN, dates, datetimes (an offset with seconds,
// which a YAML timestamp cannot write, becomes the same instant in UTC), bytes, and keys of those
// types; a secret gives its real value, because the user's file is where the user keeps it;
// tuples and sets become lists. Anything else (enums, decimals, paths, UUIDs, times, ...) takes
// the form pydantic's JSON mode gives it.
FileData file_data(py::handle instance);

} // namespace tavrin::package::node
