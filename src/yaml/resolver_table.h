// Whether a resolver class's implicit resolvers are PyYAML's own, which implicit_tags.h copies.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::yaml {

// True when `resolvers` (a resolver class's yaml_implicit_resolvers) registers exactly the
// resolvers above, with PyYAML's own patterns, for the same first characters in the same order:
// the table these rules copy.
bool is_pyyaml_resolver_table(py::handle resolvers);

} // namespace tavrin::yaml
