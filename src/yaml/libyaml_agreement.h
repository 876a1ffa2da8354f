// Where PyYAML's C reader (libyaml) gives exactly what its Python one gives.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::yaml {

// True when `function` is PyYAML's own `name`, defined in the module `yaml` is: an application
// that replaced it gets its own.
bool is_pyyaml_own(py::handle yaml, py::handle function, const char *name);

// `yaml.<name>` (CSafeLoader, CSafeDumper) when `yaml` is built with libyaml; null otherwise.
py::object libyaml_class(py::handle yaml, const char *name);

// `yaml.CSafeLoader` where it resolves tags and builds data as `yaml.SafeLoader` does: the same
// resolvers, constructor tables and construction steps, none replaced on one class alone; null
// otherwise, and where `yaml` has no libyaml.
py::object agreeing_c_loader(py::handle yaml);

// True when the C reader reads `text` (a str) as the Python reader does, whenever it reads it
// at all: no tab, no line break of YAML's beyond CR and LF, no byte-order mark after the first
// character, and no `!` or `?` where a token may start nor `#` right after a block scalar's
// header, each of which the two scanners take differently.
bool c_reader_agrees(py::handle text);

} // namespace tavrin::yaml
