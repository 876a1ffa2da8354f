// The comment lines of a commented dump by the path of the key or entry they stand above: what
// the comment pass places, kept as plain data so that the writer writes each at its row.
#pragma once

#include "runtime/runtime.h"
#include "yaml/lines.h"

#include <utility>
#include <vector>

namespace tavrin::yaml {

// One step of a path into data: a key as a str, or (item not negative) an entry of a sequence.
struct CommentStep {
    py::object key;
    Py_ssize_t item = -1;
};

// A row above a written row: a comment line [begin, end) of `text`, or an empty line.
struct CommentRow {
    py::handle text;
    Py_ssize_t begin = 0, end = 0;
    bool comment = false;
};

class CommentTree {
public:
    static constexpr int kNone = -1;

    // The lines of `lines` go above the row of the key or entry at the end of `path`, directly
    // above it after those placed before; with `blank_first` an empty line before them; with
    // `above_comments` above the comment lines placed there before. An empty path stands for
    // the top of the content.
    void add(const std::vector<CommentStep> &path, py::object lines, bool blank_first,
             bool above_comments);

    bool empty() const { return placements_.empty(); }
    // Some lines go to the top of the content, which only the rows place.
    bool has_top() const { return has_top_; }

    // The placements made on `doc` in their order, each followed by a strip of the text, as the
    // comment pass makes them on the rows of a dump.
    void apply(YamlLines &doc) const;

    // The node of the paths that go on with `key` (a str) or the entry `index` after `node`'s;
    // kNone where no placement lies below.
    int root() const { return nodes_.empty() ? kNone : 0; }
    int key_child(int node, py::handle key) const;
    int item_child(int node, Py_ssize_t index) const;

    // The rows that stand between the empty line after the row above and a row that holds the
    // keys and entries of `nodes` (kNone ones left out), in the order the placements leave them.
    void rows_above(const std::vector<int> &nodes, std::vector<CommentRow> &rows) const;

private:
    struct Placement {
        std::vector<CommentStep> path;
        py::object lines;
        bool blank_first;
        bool above_comments;
    };
    // Most nodes end a path and hold no steps below: the table of keys is made at the first,
    // and the entries are kept by index in a sorted vector, so that making a node allocates
    // nothing the collector tracks.
    struct Node {
        std::vector<int> placements;
        py::object keys; // a dict of str -> node index, or null
        std::vector<std::pair<Py_ssize_t, int>> items;
    };

    int child(int node, const CommentStep &step);

    std::vector<Placement> placements_;
    std::vector<Node> nodes_;
    bool has_top_ = false;
};

} // namespace tavrin::yaml
