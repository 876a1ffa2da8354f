// A YAML text as a tree of nodes that know their spans, composed by the reader that loads it.
#pragma once

#include "runtime/runtime.h"
#include "runtime/text.h"
#include "yaml/construct.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::yaml {

// One node of the document. Spans are in code points of the text, as the reader's marks count.
struct YamlNode {
    enum class Kind : unsigned char { Scalar, Mapping, Sequence };
    Kind kind = Kind::Scalar;
    bool flow = false;             // a flow collection: `[...]` or `{...}`
    char style = 0;                // a scalar's style: 0 plain, '\'', '"', '|' or '>'
    bool merge = false;            // a merge key (`<<`)
    Py_ssize_t start = 0, end = 0; // the reader's marks, anchor and tag included
    Py_ssize_t value_start = 0;    // past the anchor and the tag
    py::object source;             // the composer's node; null where libyaml read the text
};

// A node where it stands in a collection: its own text, or an alias (`*name`) to a node that
// stands earlier; [start, end) is the node's span or the alias's.
struct YamlChild {
    int node = -1;
    bool alias = false;
    Py_ssize_t start = 0, end = 0;
};

// The document: the composer's tree of the text, plus what the reader drops (comments, blank
// lines, line ends) read from the text between the spans. One document serves the comment pass
// on a user's file, the places of errors and the minimal edits.
class YamlDocument {
public:
    // Where the composer's own nodes are wanted (`YamlNode::source`, `loader()`), or any nodes;
    // Native: any nodes, read by the C reader even where the Python reader would read the text
    // otherwise (a tab, a byte-order mark): for text from a request, which must cost the C
    // reader's time whatever it holds.
    enum class Nodes { Any, Composed, Native };
    // Reads `text` as `yaml.safe_load` does: with libyaml itself where that gives the same, else
    // composed by the loader that reads it; YAMLError passes on, and aliasing past `budget`
    // and nesting past kMaxNesting are refused as loading refuses them.
    YamlDocument(py::handle yaml, py::object text, Nodes nodes = Nodes::Any,
                 AliasBudget budget = AliasBudget::Answer);
    // The lines of `text` only, which is not read: no nodes. For the layout of a text an edit
    // gives, where the nodes come from the edit.
    struct LinesOnly {};
    YamlDocument(py::object text, LinesOnly);

    const py::object &text() const { return text_; }
    const rt::TextView &chars() const { return chars_; }
    bool empty() const { return root_ < 0; }
    int root() const { return root_; }
    int node_count() const { return static_cast<int>(nodes_.size()); }
    const YamlNode &node(int id) const { return nodes_[static_cast<size_t>(id)]; }
    // A sequence's items, or a mapping's keys and values alternating, aliases marked.
    const std::vector<YamlChild> &children(int id) const {
        return children_[static_cast<size_t>(id)];
    }
    // The value the loader builds from the node, as safe_load builds it (merge keys applied).
    py::object construct(int id) const;
    // The whole document's data exactly as `yaml.safe_load` gives it (None for no document):
    // shared and recursive nodes built as the loader builds them, its errors alike.
    py::object data() const;
    // The loader, for a caller that needs the composer's nodes themselves (Nodes::Composed).
    const py::object &loader() const { return loader_; }

    // "\r\n" when the text's first line ends so, else "\n".
    const char *line_end() const { return crlf_ ? "\r\n" : "\n"; }
    Py_ssize_t size() const { return chars_.size(); }
    bool is_break(Py_ssize_t at) const;
    // The start of the line that holds `at`.
    Py_ssize_t line_start(Py_ssize_t at) const;
    // The start of the line after the one that holds `at` (the end of the text on the last).
    Py_ssize_t next_line(Py_ssize_t at) const;
    // The start of the line above the one that starts at `line` (which is not the first).
    Py_ssize_t previous_line(Py_ssize_t line) const;
    // True when only blanks stand between the start of its line and `at`.
    bool starts_line(Py_ssize_t at) const;
    // The number of the line that holds `at`, from 1.
    long line_number(Py_ssize_t at) const;
    // The column of `at` in its line.
    long column_of(Py_ssize_t at) const;
    // Where the node's own text ends: its last character that is not a blank, a line break or a
    // comment after it (block collections' and block scalars' marks reach further).
    Py_ssize_t content_end(int id) const;
    // The same for a node where it stands: an alias ends with its name.
    Py_ssize_t child_end(const YamlChild &child) const;
    // The start of the comment lines directly above the line that starts at `line` (no blank
    // line between), indented at least `column` and at most `deepest`; `line` itself when there
    // are none.
    Py_ssize_t comments_above(Py_ssize_t line, long column, long deepest = LONG_MAX) const;
    // True when the line starting at `line` holds only blanks and a comment, or nothing.
    bool is_comment_line(Py_ssize_t line) const;
    bool is_blank_line(Py_ssize_t line) const;

private:
    // What the walk over the composer's nodes keeps: the nodes seen, and how many nodes each
    // stands for once its aliases are replaced by what they name.
    struct Walk {
        std::unordered_map<const PyObject *, int> seen;
        std::vector<Expansion> sizes;
        Expansion own;
        py::object scalar_node, sequence_node, mapping_node;
    };
    // The composer's nodes of the text, read by a loader of `loader_class`.
    void compose(py::handle loader_class, AliasBudget budget);
    int add(py::handle source, Walk &walk);
    YamlChild child(py::handle source, Walk &walk, Py_ssize_t after);
    Py_ssize_t skip_properties(Py_ssize_t at, Py_ssize_t end) const;

    py::object yaml_;
    py::object text_;
    rt::TextView chars_;
    py::object loader_;
    // What construct() built so far, as the loader keeps what construct_object built.
    mutable std::unique_ptr<YamlConstructor> constructor_;
    int root_ = -1;
    bool crlf_ = false;
    Py_ssize_t mark_shift_ = 0; // what the reader's marks leave out before the text: a mark
    std::vector<YamlNode> nodes_;
    std::vector<std::vector<YamlChild>> children_;
    std::vector<py::object> data_; // read with libyaml: each node's data, built as it was read
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> block_texts_; // block scalars' spans, in order
    AliasBudget budget_ = AliasBudget::Answer;
    // Where each line starts, built on the first question of line or column.
    mutable std::vector<Py_ssize_t> line_starts_;
    const std::vector<Py_ssize_t> &line_starts() const;
};

// A stream read once: the data `yaml.safe_load(stream)` gives and, where that is PyYAML's own
// and the stream's text can be had, the document it was read from (null otherwise), kept for
// the places of errors and the checks that follow.
struct LoadedYaml {
    py::object data;
    std::unique_ptr<YamlDocument> document;
};
LoadedYaml load_document(py::handle yaml, py::handle stream, AliasBudget budget);

// A short name of a node's construct for messages: "a plain scalar", "a flow mapping", ...
const char *construct_name(const YamlNode &node);

} // namespace tavrin::yaml
