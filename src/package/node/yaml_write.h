// Writing data as YAML as `yaml.safe_dump` does, through libyaml where the text is the same.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package {

// `yaml.safe_dump(data, indent=indent, sort_keys=False, allow_unicode=True,
// default_flow_style=False)`, without the allow_unicode keyword when `allow_unicode` is false.
// Where that is PyYAML's own safe_dump on libyaml, the indent one both writers take alike and
// the data such that both write the same text, the C writer writes it.
py::object dump_yaml(py::handle yaml, py::handle data, py::handle indent, bool allow_unicode);

} // namespace tavrin::package
