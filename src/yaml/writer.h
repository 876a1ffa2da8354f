// Python data written as YAML text, character for character as PyYAML's safe_dump writes it.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::yaml {

// The text of `yaml.safe_dump(data, sort_keys=False, default_flow_style=False,
// allow_unicode=allow_unicode, indent=indent)` for `indent` from 2 to 9, written natively; null
// where the data hold something it leaves to PyYAML: a value of another type than dict, list,
// str, int, float, bool and None (subclasses included), a container reached twice (PyYAML
// writes an anchor), or a Python error on the way (deep nesting, an int too long for str),
// which PyYAML then raises itself.
py::object write_block_yaml(py::handle data, int indent, bool allow_unicode);

} // namespace tavrin::yaml
