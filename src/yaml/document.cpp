// The YAML document model: the composer's nodes with their spans, and the layout between them.
#include "yaml/document.h"

#include "runtime/containers.h"
#include "yaml/chars.h"
#include "yaml/libyaml_agreement.h"
#include "yaml/libyaml_read.h"
#include "yaml/read.h"
#include "yaml/resolve.h"

#include <algorithm>

namespace tavrin::yaml {

using namespace rt;

namespace {

// Reads a mark's `index`, the character offset into the text the mark was made for.
Py_ssize_t mark_index(py::handle mark) {
    static const Name index("index");
    return attribute(mark, index).cast<Py_ssize_t>();
}

// The flow indicators that end an alias's name, along with a blank.
bool is_flow_end(Py_UCS4 c) {
    return c == ',' || c == ']' || c == '}';
}

// True when the text's first line ends with "\r\n".
bool first_line_ends_crlf(const TextView &chars) {
    for (Py_ssize_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == '\n') {
            // A break at offset 0 has nothing before it, so it is not "\r\n"; a text with no "\n"
            // at all gives false below.
            return i > 0 && chars[i - 1] == '\r';
        }
    }
    return false;
}

} // namespace

// Keeps only the text and its line layout; nothing is composed or read as nodes here.
YamlDocument::YamlDocument(py::object text, LinesOnly)
    : text_(std::move(text)), chars_(text_), crlf_(first_line_ends_crlf(chars_)) {}

// Chooses a reader, then fills nodes_, children_ and the root from a libyaml tree or from a
// composer's nodes. A libyaml tree also brings each node's data, and on a C composer's failure the
// Python SafeLoader composes again. Last, it notes the spans of block scalars for is_comment_line.
YamlDocument::YamlDocument(py::handle yaml, py::object text, Nodes nodes, AliasBudget budget)
    : yaml_(py::reinterpret_borrow<py::object>(yaml)), text_(std::move(text)), chars_(text_),
      budget_(budget) {
    static const Name safe_loader("SafeLoader"), safe_load("safe_load");
    // Composing a large text makes new nodes and marks by the hundred thousand; the collector,
    // set off by every few hundred of them, would scan them all again and again.
    CollectorPause pause;
    // The C reader where loading uses it too: it gives the same nodes and marks, faster.
    py::object loader_class = attribute(yaml, safe_loader);
    bool c_reader = false;
    // (A byte-order mark, which the C reader leaves out of its marks, keeps the Python one.)
    const bool mark = chars_.size() > 0 && chars_[0] == 0xFEFF;
    // Nodes::Native always tries the C loader; otherwise only a text without a byte-order mark,
    // loaded by PyYAML's own safe_load and accepted by c_reader_agrees. Without an agreeing C
    // loader, the Python SafeLoader stays.
    if ((nodes == Nodes::Native ||
         (!mark && is_pyyaml_own(yaml, attribute(yaml, safe_load), "safe_load") &&
          c_reader_agrees(text_)))) {
        if (py::object c_loader = agreeing_c_loader(yaml)) {
            loader_class = c_loader;
            c_reader = true;
            // The C reader counts from after a byte-order mark.
            mark_shift_ = mark ? 1 : 0;
        }
    }
    // The initializer list of this constructor leaves crlf_ unset; chars_ is ready by now.
    crlf_ = first_line_ends_crlf(chars_);
    std::optional<LibyamlTree> tree;
    // A libyaml tree is read unless Nodes::Composed asks for the composer's own node objects.
    if (nodes != Nodes::Composed && c_reader) {
        tree = read_with_libyaml(yaml, loader_class, text_, budget);
    } else {
        // Followed by libyaml above where it was read there, even when given up.
        refuse_deep_nesting(yaml, text_);
    }
    // A refusal made while reading, such as one for aliasing over the budget, is raised as it is.
    if (tree && tree->refused) {
        raise_instance(tree->refused);
    }
    if (tree) {
        nodes_ = std::move(tree->nodes);
        children_ = std::move(tree->children);
        data_ = std::move(tree->data);
        root_ = tree->root;
        // Shifts the tree's offsets into chars_, which holds the byte-order mark: with a mark, a
        // node at libyaml offset 0 starts at 1.
        for (YamlNode &node : nodes_) {
            node.start += mark_shift_;
            node.end += mark_shift_;
            node.value_start = skip_properties(node.start, node.end);
        }
        for (std::vector<YamlChild> &children : children_) {
            for (YamlChild &child : children) {
                child.start += mark_shift_;
                child.end += mark_shift_;
            }
        }
    } else if (c_reader && nodes != Nodes::Native) {
        // The C reader where it reads the text; its errors are not the loader's: on one, the
        // Python reader reads the text again and gives its own error and mark, as loading does.
        std::optional<py::error_already_set> failed =
            failure_of([&] { compose(loader_class, budget); });
        if (failed) {
            // Only an Exception goes to the Python reader; anything else, such as
            // KeyboardInterrupt, propagates.
            if (!failed->matches(PyExc_Exception)) {
                throw *failed;
            }
            // Drops what the failed pass added and resets the shift, since the Python reader's
            // marks count the byte-order mark.
            nodes_.clear();
            children_.clear();
            root_ = -1;
            mark_shift_ = 0;
            compose(attribute(yaml, safe_loader), budget);
        }
    } else {
        compose(loader_class, budget);
    }
    // Sorted by start, these spans let is_comment_line find, by binary search, the block scalar a
    // line may fall in.
    for (const YamlNode &node : nodes_) {
        if (node.kind == YamlNode::Kind::Scalar && (node.style == '|' || node.style == '>')) {
            block_texts_.emplace_back(node.start, node.end);
        }
    }
    std::sort(block_texts_.begin(), block_texts_.end());
}

void YamlDocument::compose(py::handle loader_class, AliasBudget budget) {
    static const Name get_single_node("get_single_node"), dispose("dispose");
    // Creates a loader on the text, composes its single document and disposes of the loader; an
    // empty document gives None and no nodes.
    loader_ = call(loader_class, text_);
    resolve_natively(yaml_, loader_);
    py::object root = call_method(loader_, get_single_node);
    call_method(loader_, dispose);
    if (!root.is_none()) {
        static const Name nodes_name("nodes"), scalar_node("ScalarNode"),
            sequence_node("SequenceNode"), mapping_node("MappingNode");
        py::object nodes = attribute(yaml_, nodes_name);
        // The node classes are looked up once so that add can tell a node's kind by comparing type
        // pointers.
        Walk walk{{},
                  {},
                  {},
                  attribute(nodes, scalar_node),
                  attribute(nodes, sequence_node),
                  attribute(nodes, mapping_node)};
        root_ = add(root, walk);
        // Counted on the way: how many nodes the aliases stand for, refused before any is built.
        refuse_excessive_aliasing(yaml_, root, walk.sizes[static_cast<size_t>(root_)], walk.own,
                                  budget);
    }
}

// Numbers nodes depth-first in pre-order: a node's id is taken, and its placeholder entries
// pushed, before any child is added. Marking it seen first lets an alias to an ancestor inside it
// resolve to its id. Entries are indexed, not held by reference, because recursive calls grow the
// vectors.
int YamlDocument::add(py::handle source, Walk &walk) {
    static const Name id_name("id"), tag_name("tag"), value_name("value"), style_name("style"),
        flow_style("flow_style"), start_mark("start_mark"), end_mark("end_mark");
    RecursionGuard guard(" while reading a YAML document");
    const int id = static_cast<int>(nodes_.size());
    walk.seen.emplace(source.ptr(), id);
    walk.sizes.emplace_back(); // in progress: an alias to it inside it counts one node
    nodes_.emplace_back();
    children_.emplace_back();
    YamlNode node;
    node.source = py::reinterpret_borrow<py::object>(source);
    // The composer makes nodes of these three classes; anything else says what it is by its id.
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(source.ptr()));
    YamlNode::Kind kind = YamlNode::Kind::Scalar;
    if (type == walk.mapping_node.ptr()) {
        kind = YamlNode::Kind::Mapping;
    } else if (type == walk.sequence_node.ptr()) {
        kind = YamlNode::Kind::Sequence;
    } else if (type != walk.scalar_node.ptr()) {
        // A node of another class is classed by its `id` string; any value other than "mapping" or
        // "sequence" is taken as a scalar.
        const std::string named = attribute(source, id_name).cast<std::string>();
        kind = named == "mapping"    ? YamlNode::Kind::Mapping
               : named == "sequence" ? YamlNode::Kind::Sequence
                                     : YamlNode::Kind::Scalar;
    }
    node.kind = kind;
    node.start = mark_index(attribute(source, start_mark)) + mark_shift_;
    node.end = mark_index(attribute(source, end_mark)) + mark_shift_;
    // Marks nodes tagged with the standard merge tag.
    node.merge = is_standard_tag(attribute(source, tag_name).ptr(), "merge");
    node.value_start = skip_properties(node.start, node.end);
    if (kind == YamlNode::Kind::Scalar) {
        py::object style = attribute(source, style_name);
        // The C reader calls a plain scalar's style '', the Python one None.
        node.style = 0;
        if (is_str(style) && text_length(style) > 0) {
            node.style = static_cast<char>(TextView(style)[0]);
        }
        nodes_[static_cast<size_t>(id)] = std::move(node);
        // A scalar's size is its own expansion, added once to walk.own however many aliases point
        // at it.
        walk.sizes[static_cast<size_t>(id)] = scalar_expansion(attribute(source, value_name));
        walk.own += walk.sizes[static_cast<size_t>(id)];
        return id;
    }
    node.flow = truthy(attribute(source, flow_style));
    py::object value = attribute(source, value_name);
    const Py_ssize_t first = node.value_start;
    nodes_[static_cast<size_t>(id)] = std::move(node);
    std::vector<YamlChild> children;
    // A collection's size starts at one collection and adds each child's size. An alias repeats
    // the whole aliased subtree's size, so sizes grow with the expansion aliases cause.
    Expansion size = collection_expansion();
    walk.own += size;
    // `after` is where the previous child's content ended: an alias's `*name` is searched from
    // there. The first child starts searching past the collection's anchor and tag.
    Py_ssize_t after = first;
    auto take = [&](py::handle item) {
        YamlChild placed = child(item, walk, after);
        const Expansion reached = walk.sizes[static_cast<size_t>(placed.node)];
        // A child still at its placeholder size (nodes 0) is an ancestor in progress, and counts
        // as one collection.
        size += reached.nodes == 0 ? collection_expansion() : reached;
        after = child_end(placed);
        children.push_back(placed);
    };
    for_each(value, [&](py::handle item) {
        if (kind == YamlNode::Kind::Mapping) {
            // A mapping's children alternate key, value, key, value.
            auto [key, item_value] = unpack_pair(item);
            take(key);
            take(item_value);
        } else {
            take(item);
        }
    });
    children_[static_cast<size_t>(id)] = std::move(children);
    walk.sizes[static_cast<size_t>(id)] = size;
    return id;
}

// A node seen before stands here as an alias, written after `after`: past blanks, comments and
// indicators, `*name` up to a blank or a flow indicator.
YamlChild YamlDocument::child(py::handle source, Walk &walk, Py_ssize_t after) {
    // A node seen before becomes an alias. A new one is added and placed at its own marks.
    auto found = walk.seen.find(source.ptr());
    if (found == walk.seen.end()) {
        YamlChild placed;
        placed.node = add(source, walk);
        placed.start = node(placed.node).start;
        placed.end = node(placed.node).end;
        return placed;
    }
    YamlChild placed;
    placed.node = found->second;
    placed.alias = true;
    Py_ssize_t at = after;
    // Skips comments whole, since a comment may hold a '*'.
    while (at < size() && chars_[at] != '*') {
        if (chars_[at] == '#') {
            at = next_line(at);
        } else {
            ++at;
        }
    }
    placed.start = at;
    // The span takes in the '*': in "[*a, *b]" searched from after '[', the first alias spans "*a"
    // and ends before ','.
    while (at < size() && !is_yaml_space(chars_[at]) && !is_flow_end(chars_[at])) {
        ++at;
    }
    placed.end = at;
    return placed;
}

// Skips anchors and tags, each up to a blank, then blanks and comments after them. From the start
// of "&a !!str foo", both properties are passed and the offset of "foo" is returned, never beyond
// `end`.
Py_ssize_t YamlDocument::skip_properties(Py_ssize_t at, Py_ssize_t end) const {
    while (at < end && (chars_[at] == '&' || chars_[at] == '!')) {
        while (at < end && !is_yaml_space(chars_[at])) {
            ++at;
        }
        while (at < end && (is_yaml_space(chars_[at]) || chars_[at] == '#')) {
            at = chars_[at] == '#' ? next_line(at) : at + 1;
        }
    }
    return at;
}

// With libyaml data, returns the data built for this id. Otherwise one Deep constructor is made on
// first use and kept, so later calls share what earlier calls built, as the loader would.
py::object YamlDocument::construct(int id) const {
    if (!data_.empty()) {
        return data_[static_cast<size_t>(id)];
    }
    CollectorPause pause;
    if (!constructor_) {
        constructor_ =
            std::make_unique<YamlConstructor>(yaml_, loader_, YamlConstructor::Mode::Deep);
    }
    return constructor_->object(node(id).source);
}

// A negative root_ means no document, loaded as None. Otherwise each call builds the data with a
// new Document-mode constructor held to budget_.
py::object YamlDocument::data() const {
    if (root_ < 0) {
        return py::none();
    }
    if (!data_.empty()) {
        return data_[static_cast<size_t>(root_)];
    }
    CollectorPause pause;
    return YamlConstructor(yaml_, loader_, YamlConstructor::Mode::Document, budget_)
        .document(node(root_).source);
}

// Computed once and cached: the offset where each line starts. For "a\r\nb", the '\r' at 1 is
// skipped and the '\n' at 2 gives a start at 3, so the starts are {0, 3}.
const std::vector<Py_ssize_t> &YamlDocument::line_starts() const {
    if (line_starts_.empty()) {
        line_starts_.push_back(0);
        for (Py_ssize_t i = 0; i < size(); ++i) {
            // "\r\n" is one line break.
            if (is_break(i) && !(chars_[i] == '\r' && i + 1 < size() && chars_[i + 1] == '\n')) {
                line_starts_.push_back(i + 1);
            }
        }
    }
    return line_starts_;
}

bool YamlDocument::is_break(Py_ssize_t at) const {
    const Py_UCS4 c = chars_[at];
    // Besides "\n" and "\r", NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR also end a line.
    return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

Py_ssize_t YamlDocument::line_start(Py_ssize_t at) const {
    while (at > 0 && !is_break(at - 1)) {
        --at;
    }
    return at;
}

// Returns the start of the line after `at`'s, stepping over "\r\n" as one break, or size() when
// `at` is on the last line.
Py_ssize_t YamlDocument::next_line(Py_ssize_t at) const {
    while (at < size() && !is_break(at)) {
        ++at;
    }
    if (at < size() && chars_[at] == '\r' && at + 1 < size() && chars_[at + 1] == '\n') {
        ++at;
    }
    return at < size() ? at + 1 : at;
}

Py_ssize_t YamlDocument::previous_line(Py_ssize_t line) const {
    Py_ssize_t last = line - 1; // the line break above
    if (last > 0 && chars_[last] == '\n' && chars_[last - 1] == '\r') {
        --last;
    }
    return line_start(last);
}

// True when only spaces, tabs or a byte-order mark come before `at` on its line.
bool YamlDocument::starts_line(Py_ssize_t at) const {
    for (Py_ssize_t i = line_start(at); i < at; ++i) {
        if (chars_[i] != ' ' && chars_[i] != '\t' && chars_[i] != 0xFEFF) {
            return false;
        }
    }
    return true;
}

long YamlDocument::line_number(Py_ssize_t at) const {
    const std::vector<Py_ssize_t> &starts = line_starts();
    // One-based: counts the line starts at or before `at`. In "a\r\nb", offset 3 gives 2.
    return static_cast<long>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin());
}

long YamlDocument::column_of(Py_ssize_t at) const {
    const Py_ssize_t begin = line_start(at);
    // A byte-order mark is no part of the first line's indentation.
    const bool mark = begin == 0 && at > 0 && chars_[0] == 0xFEFF;
    // Zero-based, counted from the line's start.
    return static_cast<long>(at - begin - (mark ? 1 : 0));
}

// Where a node's content ends. Block scalars leave out trailing breaks and blank lines, flow
// collections end at their closing bracket, and block collections end with their last child, or at
// their value start when empty.
Py_ssize_t YamlDocument::content_end(int id) const {
    const YamlNode &n = node(id);
    if (n.kind == YamlNode::Kind::Scalar) {
        if (n.style != '|' && n.style != '>') {
            return n.end;
        }
        // A block scalar's marks take in its trailing line breaks and empty lines.
        Py_ssize_t at = n.end;
        // The start of the line after the header's "|" or ">".
        const Py_ssize_t header_end = next_line(n.value_start);
        while (at > header_end) {
            if (is_break(at - 1)) {
                --at;
                continue;
            }
            const Py_ssize_t begin = line_start(at);
            bool blank = true;
            for (Py_ssize_t i = begin; i < at && blank; ++i) {
                blank = chars_[i] == ' ' || chars_[i] == '\t';
            }
            if (!blank) {
                break;
            }
            at = begin;
        }
        if (at <= header_end) {
            // No content line: the header ends the node.
            at = header_end;
            // Ends the node at the header's line, before its break.
            while (at > n.value_start && is_break(at - 1)) {
                --at;
            }
        }
        return at;
    }
    if (n.flow) {
        return n.end;
    }
    const std::vector<YamlChild> &items = children(id);
    return items.empty() ? n.value_start : child_end(items.back());
}

Py_ssize_t YamlDocument::child_end(const YamlChild &child) const {
    return child.alias ? child.end : content_end(child.node);
}

// `line` is a line start; an empty last line counts as blank.
bool YamlDocument::is_blank_line(Py_ssize_t line) const {
    for (Py_ssize_t i = line; i < size() && !is_break(i); ++i) {
        if (chars_[i] != ' ' && chars_[i] != '\t' && chars_[i] != 0xFEFF) {
            return false;
        }
    }
    return true;
}

bool YamlDocument::is_comment_line(Py_ssize_t line) const {
    // A line of a block scalar's text that starts with '#' is text, not a comment.
    auto after = std::upper_bound(block_texts_.begin(), block_texts_.end(), line,
                                  [](Py_ssize_t at, const std::pair<Py_ssize_t, Py_ssize_t> &span) {
                                      return at < span.first;
                                  });
    // The span just before `after` is the last to start at or before `line`; a line before its end
    // is that scalar's text.
    if (after != block_texts_.begin() && line < std::prev(after)->second) {
        return false;
    }
    for (Py_ssize_t i = line; i < size() && !is_break(i); ++i) {
        if (chars_[i] == '#') {
            return true;
        }
        if (chars_[i] != ' ' && chars_[i] != '\t' && chars_[i] != 0xFEFF) {
            return false;
        }
    }
    return false;
}

// Climbs the comment lines directly above `line` whose '#' column lies from `column` to `deepest`,
// and returns the topmost one's start. With column 2 and deepest 4, a '#' in column 6 stops the
// climb.
Py_ssize_t YamlDocument::comments_above(Py_ssize_t line, long column, long deepest) const {
    while (line > 0) {
        const Py_ssize_t above = previous_line(line);
        if (!is_comment_line(above)) {
            break;
        }
        Py_ssize_t hash = above;
        // The line is a comment line, so a '#' lies ahead.
        while (chars_[hash] != '#') {
            ++hash;
        }
        if (hash - above < column || hash - above > deepest) {
            break;
        }
        line = above;
    }
    return line;
}

// Builds a YamlDocument only where safe_load is PyYAML's own and read_source gives the text;
// otherwise the data comes from load_yaml with no document.
LoadedYaml load_document(py::handle yaml, py::handle stream, AliasBudget budget) {
    static const Name safe_load("safe_load"), seek("seek");
    LoadedYaml loaded;
    std::optional<Source> source;
    if (is_pyyaml_own(yaml, attribute(yaml, safe_load), "safe_load")) {
        source = read_source(stream);
    }
    if (!source) {
        loaded.data = load_yaml(yaml, stream, budget);
        return loaded;
    }
    std::optional<py::error_already_set> failed = failure_of([&] {
        loaded.document =
            std::make_unique<YamlDocument>(yaml, source->text, YamlDocument::Nodes::Any, budget);
        loaded.data = loaded.document->data();
    });
    if (!failed) {
        return loaded;
    }
    // A source without a position, or a failure that is not an Exception, is rethrown as it is.
    if (!source->position || !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    // A file's errors name the file: the loader reads it again from where it stood to say so.
    loaded.document.reset();
    call_method(stream, seek, source->position);
    loaded.data = load_yaml(yaml, stream, budget);
    return loaded;
}

// Names a node's construct by its kind, flow flag and scalar style; a scalar style other than the
// four indicators, such as 0, is plain.
const char *construct_name(const YamlNode &node) {
    switch (node.kind) {
    case YamlNode::Kind::Mapping:
        return node.flow ? "a flow mapping" : "a block mapping";
    case YamlNode::Kind::Sequence:
        return node.flow ? "a flow sequence" : "a block sequence";
    case YamlNode::Kind::Scalar:
        break;
    }
    switch (node.style) {
    case '\'':
        return "a single-quoted scalar";
    case '"':
        return "a double-quoted scalar";
    case '|':
        return "a literal block scalar";
    case '>':
        return "a folded block scalar";
    default:
        return "a plain scalar";
    }
}

} // namespace tavrin::yaml
