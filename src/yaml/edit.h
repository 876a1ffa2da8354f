// Minimal edits of a YAML text: the smallest change that makes it read as new data.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::yaml {

// `text` changed where `data` differ from what it reads as, and nowhere else: changed scalars in
// place in their own style, keys and items removed with the comment lines directly above them,
// new ones inserted beside their siblings in the order `data` give them. The result is read back
// with `yaml.safe_load` and compared with `data`; ValueError names the construct that could not
// be edited in place. `text` comes back as the very object when nothing changed. YAMLError of a
// text that does not parse passes on.
py::object edit_yaml_text(py::handle yaml, py::object text, py::handle data);

class YamlDocument;
// The same on a text already read into its document.
py::object edit_yaml_document(py::handle yaml, const YamlDocument &doc, py::handle data);

// Raises ValueError naming the first key or index where `got`, the data the text of `doc` gives
// for a configuration, part from `meant`, and its line in that text.
[[noreturn]] void raise_difference(const YamlDocument &doc, py::handle got, py::handle meant);

} // namespace tavrin::yaml
