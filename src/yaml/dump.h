// Writing data as YAML as `yaml.safe_dump` does: natively where the text is the same, else
// through PyYAML.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::yaml {

// `yaml.safe_dump(data, indent=indent, sort_keys=False, allow_unicode=True,
// default_flow_style=False)`, without the allow_unicode keyword when `allow_unicode` is false.
// Where that is PyYAML's own safe_dump, with its own representers and implicit resolvers, the
// native writer writes the text (see yaml/writer.h for what it leaves to PyYAML).
py::object dump_yaml(py::handle yaml, py::handle data, py::handle indent, bool allow_unicode);

} // namespace tavrin::yaml
