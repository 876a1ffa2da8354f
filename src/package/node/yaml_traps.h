// The ways YAML 1.1 reads a plain scalar otherwise than its author likely meant: one table, read
// by every report that names them (notes, the validate command, the page).
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package::node {

// Where a surprising reading stands, which says how to mend it.
enum class TrapPlace {
    Text,  // a value where text was expected
    Key,   // a mapping's key, where a name was meant
    Number // a number the model accepted, though not the one written
};

// The sentence naming the trap that `text` (a plain scalar as written) fell into when YAML read
// it as `value`, with how to mend it where it stands; null when the reading is no trap there. As
// a Number, only the numbers YAML 1.1 reads other than written (base 60, leading-zero octal).
py::object yaml_trap(py::handle text, py::handle value, TrapPlace place);

} // namespace tavrin::package::node
