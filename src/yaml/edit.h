// Minimal edits of a YAML text: the smallest change that makes it read as new data.
#pragma once

#include "runtime/runtime.h"

#include <memory>
#include <utility>
#include <vector>

namespace tavrin::yaml {

class YamlDocument;

// One change of a text: [begin, end) becomes `text`.
struct Change {
    Py_ssize_t begin = 0, end = 0;
    py::object text;
};

// The edit of a document's text to new data, as one change set over that text: changed scalars
// in place in their own style, keys and items removed with the comment lines directly above
// them, new ones inserted beside their siblings in the order the data give them. Others (the
// comments of new sections) add their insertions to the same set; it is applied once and read
// back once, as data only. The document and the data must outlive the edit.
class TextEdit {
public:
    // The changes that make the text of `doc` read as `data`. ValueError names the construct that
    // cannot be edited in place.
    TextEdit(py::handle yaml, const YamlDocument &doc, py::handle data);
    // No changes yet: the text as `doc` holds it, for insertions only.
    TextEdit(py::handle yaml, const YamlDocument &doc);
    ~TextEdit();
    TextEdit(const TextEdit &) = delete;
    TextEdit &operator=(const TextEdit &) = delete;

    const YamlDocument &document() const;
    py::handle yaml() const;
    bool unchanged() const;
    const std::vector<Change> &changes() const;

    // Block content the edit writes anew, where it stands in text(): a mapping's new entry
    // (`into` the mapping, a mapping of one key), or a node's new value (`replaces` the node;
    // kDocument for the value of an empty document).
    static constexpr int kDocument = -2;
    struct Block {
        Py_ssize_t at;
        py::object text;
        int into, replaces;
    };
    std::vector<Block> blocks() const;

    // The text with the changes made.
    py::object text() const;
    // Where a place of the document's text (outside the changes) stands in text().
    Py_ssize_t moved(Py_ssize_t at) const;
    // Each text added at its place in text(), as one more change of the set.
    void insert(std::vector<std::pair<Py_ssize_t, py::object>> insertions);

    // text(), read back and compared with the data: the very text when nothing changed.
    // ValueError names the change that would not read back.
    py::object checked() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// `text` changed where `data` differ from what it reads as, and nowhere else (a TextEdit),
// checked by reading the result back. `text` comes back as the very object when nothing
// changed. YAMLError of a text that does not parse passes on.
py::object edit_yaml_text(py::handle yaml, py::object text, py::handle data);

// Raises ValueError naming the first key or index where `got`, the data the text of `doc` gives
// for a configuration, part from `meant`, and its line in that text.
[[noreturn]] void raise_difference(const YamlDocument &doc, py::handle got, py::handle meant);

} // namespace tavrin::yaml
