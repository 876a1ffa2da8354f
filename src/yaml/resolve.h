// PyYAML's own tag resolution, natively, for a loader whose class keeps it as PyYAML has it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace py = pybind11;

namespace tavrin::yaml {

// Gives `loader` (a new loader of `yaml`) native `resolve`, `descend_resolver` and
// `ascend_resolver` that resolve exactly as its class's do, where the class keeps PyYAML's own
// and has no path resolvers; otherwise leaves it as it is. The composer calls them for every
// node: in Python they take most of the time of composing with the C reader.
void resolve_natively(py::handle yaml, py::handle loader);

// What a loader class (of `yaml`) resolves to, where it keeps PyYAML's own resolution and has no
// path resolvers: its implicit resolvers and its default tags.
struct Resolution {
    py::object resolvers; // yaml_implicit_resolvers, an exact dict
    py::object scalar_tag, sequence_tag, mapping_tag;
    // The resolvers are PyYAML's own, which yaml/implicit_tags.h has as native rules.
    bool pyyaml_rules = false;
};
std::optional<Resolution> own_resolution(py::handle yaml, py::handle cls);

// The tag that `resolvers` (a class's yaml_implicit_resolvers) give a plain scalar's `value`:
// those of its first character, then the wildcard ones, the first that matches; null for none.
// With `pyyaml_rules` (the resolvers are PyYAML's own) a str is resolved natively.
py::object implicit_tag(py::handle resolvers, bool pyyaml_rules, py::handle value);

} // namespace tavrin::yaml
