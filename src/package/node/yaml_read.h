// Reading YAML text into data as `yaml.safe_load` does, refusing documents that aliases blow up.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace py = pybind11;

namespace tavrin::package {

// `yaml.safe_load(stream)` for `yaml`, the module the caller reads YAML with (a str or a file).
// Where that is PyYAML's own safe_load, the document is composed first and refused with a
// yaml.composer.ComposerError when its aliases reach far more nodes than it holds itself (a
// "billion laughs" text of a few hundred bytes stands for billions); otherwise it is built as
// safe_load builds it. A safe_load that is not PyYAML's own is called as it is.
py::object load_yaml(py::handle yaml, py::handle stream);

// Raises yaml.composer.ComposerError when the aliases of the composed document `root` reach far
// more nodes than it holds itself.
void refuse_excessive_aliasing(py::handle yaml, py::handle root);

// The same for a document already walked: `total` nodes once every alias is replaced by what it
// names (saturating), `own` distinct nodes.
void refuse_excessive_aliasing(py::handle yaml, py::handle root, std::uint64_t total,
                               std::uint64_t own);

// True when a document of `own` distinct nodes that stands for `total` (saturating) once every
// alias is replaced by what it names is refused as the above refuses it.
bool excessive_aliasing(std::uint64_t total, std::uint64_t own);

// `a + b`, saturating where a few hundred bytes of aliases stand for more than 64 bits count.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

} // namespace tavrin::package
