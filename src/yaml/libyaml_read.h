// Reading a YAML text with libyaml itself, straight into the document's nodes and their data.
#pragma once

#include "yaml/document.h"
#include "yaml/read.h"

#include <optional>
#include <vector>

namespace tavrin::yaml {

// A text's one document as libyaml reads it: its nodes (value_start and source left unset), the
// children of each, and the data of each as the loader builds it.
struct LibyamlTree {
    std::vector<YamlNode> nodes;
    std::vector<std::vector<YamlChild>> children;
    std::vector<py::object> data;
    int root = -1; // -1: the text holds no document
    // Set instead of all the rest where the text nests past kMaxNesting or aliases past its
    // budget: the error to raise.
    py::object refused;
};

// `text` read by the libyaml the package is built with, without PyYAML's composer, where that
// gives exactly what `loader_class` (PyYAML's C loader, found to read, resolve and construct as
// safe_load does) would give: a single document of plain and quoted scalars, sequences and
// mappings, untagged or tagged (`!!str`, `!!binary`: built by the rules of their tag, natively or
// by the loader's own constructor on a node made for that one), that the loader's own
// constructors build, keys that are scalars, anchors and aliases that neither loop nor blow the
// document up, merge keys on a mapping or a list of mappings (applied as the loader flattens
// them). Null for anything else (a tag the loader fails on, a merge key on anything else, an
// error), and for
// every text where the package has no libyaml: the caller then reads it with PyYAML, which gives
// the rest and every error as it always has. Nesting past kMaxNesting is refused here, even in a
// text given up (a yaml.composer.ComposerError at the collection that goes too deep): PyYAML would
// recurse into it without a place to report. Aliasing past `budget` is refused here too, as loading
// refuses it.
std::optional<LibyamlTree> read_with_libyaml(py::handle yaml, py::handle loader_class,
                                             py::handle text, AliasBudget budget);

// Only the refusal of nesting past kMaxNesting, for a text that is read with PyYAML alone.
void refuse_deep_nesting(py::handle yaml, py::handle text);

} // namespace tavrin::yaml
