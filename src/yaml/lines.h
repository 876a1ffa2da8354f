// YAML text as a list of rows, parsed once per dump: the structure the comment pass works on.
#pragma once

#include "runtime/runtime.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::yaml {

// One step of a path into a YAML text: a key of a mapping, or, when `item` is not negative, the
// entry of a sequence at that index.
struct PathStep {
    std::u32string key;
    Py_ssize_t item = -1;
};

// A YAML text split at its line feeds. Each row is classified well enough to find the line of a
// key from its path of parent keys, and to tell the line breaks inside values the writer spreads
// over several lines (folded or quoted scalars) from those between entries: the dump must leave
// the former alone or the data would read back changed. Comment lines are linked in above a row,
// so an insertion costs nothing in the size of the text.
class YamlLines {
public:
    // `text` is parsed only when a change needs it; until then it is handed back as it came,
    // whatever it is.
    explicit YamlLines(py::object text);

    // The writer's output `yaml_text` with an empty line after every line that ends an entry
    // (not after lines that continue a multi-line value), below the comment lines of `header`
    // (an empty header adds nothing) and one empty line.
    static YamlLines for_dump(py::handle header, py::handle yaml_text);

    // The current text: the very object handed in as long as nothing changed it.
    py::object text();
    // Continues from `text`, which an application's override returned.
    void replace(py::object text);

    // The rows of the key at the end of `path`: the first key at the top level, each further one
    // a direct child of the one before, every key compared as a whole with what the YAML says.
    // A sequence entry stands for the row of its "-" indicator, and holds the keys of a mapping
    // that starts on it.
    std::vector<int> find(const std::vector<PathStep> &path);
    // Puts the lines of `comment` directly above `row`; with `blank_first`, one empty line
    // before them; with `above_comments`, above the comment lines directly above `row` too.
    void insert_above(int row, py::handle comment, bool blank_first, bool above_comments = false);
    // Puts the lines of `comment` and an empty line at the top of the content, above the first
    // content line and the comment lines directly above it. False when there is no content.
    bool insert_at_top(py::handle comment);
    // Strips the whole text of the white space and line breaks YAML knows, at both ends.
    void strip();

    // The text with `reduce` applied to each stretch between multi-line values, which stay as
    // they are.
    py::object reduce_outside_values(const std::function<py::object(py::handle)> &reduce);

private:
    enum class Kind : unsigned char { Blank, Comment, Marker, Key, Content, Inside };
    struct Row {
        int prev = -1, next = -1;
        int source = 0;
        Py_ssize_t begin = 0, end = 0;
        Kind kind = Kind::Content;
        bool joined = false;   // the line break after this row lies inside a multi-line value
        Py_ssize_t pad = 0;    // spaces written before the text
        Py_ssize_t split = -1; // where a key after a complex key's ":" starts its own row
    };
    friend class YamlScanner;

    YamlLines() = default;
    void ensure_parsed();
    void parse(py::handle text, bool double_breaks);
    int add_source(py::handle text);
    int append_row(int source, Py_ssize_t begin, Py_ssize_t end, Kind kind);
    void link_before(int row, int before);
    void unlink(int row);
    void split_inline_key(int row);
    bool all_space(const Row &row) const;
    void index_key(int parent, const std::u32string &key, int row);
    int index_item(int parent, Py_ssize_t index, int row);
    py::str render(std::vector<std::pair<Py_ssize_t, Py_ssize_t>> *values);

    py::object text_; // the text as handed in or last rendered, valid while !changed_
    bool parsed_ = false;
    bool changed_ = false;
    bool reparse_ = false; // a stripped content row may now belong elsewhere
    std::vector<py::object> sources_;
    std::vector<Row> rows_;
    int head_ = -1, tail_ = -1;
    std::unordered_map<std::u32string, std::vector<int>> keys_; // parent and key -> rows
    // A sequence's parent and an entry's index -> the entry's id (the parent of the keys on it,
    // negative so as not to be taken for a row) and the row of its "-".
    std::unordered_map<std::u32string, std::pair<int, int>> items_;
    int item_count_ = 0;
};

} // namespace tavrin::yaml
