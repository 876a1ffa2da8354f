// Reading YAML text into data as `yaml.safe_load` does, refusing documents that aliases blow up.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace tavrin::yaml {

// Which budget of aliasing a reading keeps. Data that is answered, sent or written (the router's
// routes, the edit server, the command's outputs, edits) gets the strict one; data loaded into a
// model, where an alias stays one object however often it stands, a larger budget of text.
enum class AliasBudget { Answer, Model };

// What nodes stand for once every alias is replaced by what it names: how many nodes, and how
// many bytes of scalar text in UTF-8 (an anchored scalar of 1 MiB aliased a thousand times is
// a gigabyte of answer below any budget of nodes). Both counts saturate.
struct Expansion {
    std::uint64_t nodes = 0;
    std::uint64_t bytes = 0;
    Expansion &operator+=(const Expansion &other);
};

// One scalar node whose text is `value` (a str; anything else counts no bytes).
Expansion scalar_expansion(py::handle value);
// One scalar node of `bytes` bytes of UTF-8.
inline Expansion scalar_expansion(std::uint64_t bytes) {
    return Expansion{1, bytes};
}
// One collection node, before its children are added.
inline Expansion collection_expansion() {
    return Expansion{1, 0};
}

// `yaml.safe_load(stream)` for `yaml`, the module the caller reads YAML with (a str or a file).
// Where that is PyYAML's own safe_load, the document is composed first and refused with a
// yaml.composer.ComposerError when its aliases reach far more nodes or text than it holds itself
// (a "billion laughs" text of a few hundred bytes stands for billions), by `budget`; otherwise
// it is built as safe_load builds it. A safe_load that is not PyYAML's own is called as it is.
py::object load_yaml(py::handle yaml, py::handle stream, AliasBudget budget = AliasBudget::Answer);

// Raises yaml.composer.ComposerError when the aliases of the composed document `root` reach far
// more nodes or text than it holds itself.
void refuse_excessive_aliasing(py::handle yaml, py::handle root, AliasBudget budget);

// The same for a document already walked: `total` once every alias is replaced by what it
// names, `own` its distinct nodes.
void refuse_excessive_aliasing(py::handle yaml, py::handle root, Expansion total, Expansion own,
                               AliasBudget budget);

// The problem the above reports, or empty where the document is not refused.
std::string aliasing_problem(Expansion total, Expansion own, AliasBudget budget);

} // namespace tavrin::yaml
