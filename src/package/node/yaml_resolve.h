// PyYAML's own tag resolution, natively, for a loader whose class keeps it as PyYAML has it.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package {

// Gives `loader` (a new loader of `yaml`) native `resolve`, `descend_resolver` and
// `ascend_resolver` that resolve exactly as its class's do, where the class keeps PyYAML's own
// and has no path resolvers; otherwise leaves it as it is. The composer calls them for every
// node: in Python they take most of the time of composing with the C reader.
void resolve_natively(py::handle yaml, py::handle loader);

} // namespace tavrin::package
