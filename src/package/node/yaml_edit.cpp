// Minimal edits of a YAML text, computed on its document model and checked by reading back.
#include "package/node/yaml_edit.h"

#include "package/node/yaml_document.h"
#include "package/node/yaml_render.h"
#include "runtime/containers.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin::package::node {

using namespace rt;

namespace {

// One change of the text: [begin, end) becomes `text`.
struct Edit {
    // Offsets into the document's text. An edit with begin == end inserts text, and apply() puts
    // such an insertion ahead of a removal that starts at the same offset.
    Py_ssize_t begin = 0, end = 0;
    py::object text;
};

// Where a node stands: inside a flow collection, and the column new block content under it
// takes.
struct Place {
    // True when this node or any collection around it is written in flow style. Block text cannot
    // be placed here, so structural changes replace the whole value instead.
    bool flow = false;
    // The column for new block content. mapping() and sequence() set it to the column of the key
    // or dash plus two.
    long indent = 0;
};

// A node the edit changed, for the message when the result does not read back.
struct Note {
    // The keys and indexes leading to the changed node, copied from path_ when note() ran. It is
    // empty for an orphaned alias that was written out.
    std::vector<py::object> path;
    const char *construct;
    Py_ssize_t at;
};

// Only an exact list counts. A list or dict subclass is not a collection here, so on a collection
// node it replaces the value whole.
bool is_list(py::handle value) {
    return PyList_CheckExact(value.ptr());
}

bool is_collection(py::handle value) {
    return is_exact_dict(value) || is_list(value);
}

// A negative count gives an empty string instead of a huge size_t.
py::str spaces(long count) {
    return py::str(std::string(static_cast<size_t>(std::max(count, 0L)), ' '));
}

// Joins the path for messages, e.g. ["servers", 0, "port"] becomes "servers.0.port". An empty path
// names the whole document.
py::str dotted(const std::vector<py::object> &path) {
    if (path.empty()) {
        return py::str("the document");
    }
    std::string text;
    for (const py::object &part : path) {
        if (!text.empty()) {
            text += '.';
        }
        text += py::str(str_of(part)).cast<std::string>();
    }
    return py::str(text);
}

// Walks the document model and the new data side by side and collects spans of the original text
// to replace. apply() later splices them in. Only a reference to the YamlDocument is kept, so it
// must outlive the Editor.
class Editor {
public:
    Editor(py::handle yaml, const YamlDocument &doc) : yaml_(yaml), doc_(doc) {}

    void edit(py::handle data);
    py::object apply() const;
    [[noreturn]] void not_read_back(py::handle loaded, py::handle data) const;

private:
    void value(const YamlChild &at, py::handle data, const Place &place);
    void mapping(int id, py::handle data, const Place &place);
    void sequence(int id, py::handle data, const Place &place);
    void scalar(int id, py::handle data, const Place &place);
    void replace(int id, Py_ssize_t begin, Py_ssize_t end, py::handle data, const Place &place);
    void remove(Py_ssize_t lead, Py_ssize_t end, Py_ssize_t next_lead, Py_ssize_t prev_end);
    void insert_after(Py_ssize_t lead, Py_ssize_t end, py::handle entry);
    void insert_before(Py_ssize_t lead, py::handle entry);
    Py_ssize_t dash_of(const YamlChild &item) const;
    Py_ssize_t indicator_before(Py_ssize_t at) const;
    py::object properties(const YamlNode &node, Py_ssize_t &begin) const;
    py::object without_line_end(py::handle text) const;
    void add(Py_ssize_t begin, Py_ssize_t end, py::object text) {
        edits_.push_back(Edit{begin, end, std::move(text)});
    }
    // Records the current path with the node, so not_read_back() can name the change nearest to a
    // difference.
    void note(const YamlNode &node, Py_ssize_t at) {
        notes_.push_back(Note{path_, construct_name(node), at});
    }
    [[noreturn]] void cannot(const char *construct, Py_ssize_t at, const char *why) const;
    long line_of(Py_ssize_t at) const { return doc_.line_number(at); }

    py::handle yaml_;
    const YamlDocument &doc_;
    std::vector<Edit> edits_;
    std::vector<Note> notes_;
    std::vector<py::object> path_;
    // Keyed by node id. Filled before comparing, so an alias met later, or a merge, compares with
    // the anchor's new value.
    std::unordered_map<int, py::object> anchored_; // a node's new value, where it stands itself
    // Spans removed or replaced whole. An alias inside one disappears with it, and an alias
    // elsewhere whose anchor lies inside one gets written out.
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> gone_; // spans whose nodes are removed
    // Keyed by the alias's start offset. write_orphaned_aliases() skips these, since value() or a
    // merge already handled them.
    std::unordered_set<Py_ssize_t> seen_aliases_;         // aliases the new data reached
    // Every level compares the data under it: each pair of subtrees is compared once. The data
    // and what the document built stay alive and unchanged while the edit is computed.
    SameData same_;

    // A linear scan over every recorded span.
    bool is_gone(Py_ssize_t at) const {
        for (const auto &span : gone_) {
            if (span.first <= at && at < span.second) {
                return true;
            }
        }
        return false;
    }
    void write_orphaned_aliases();
};

// Always throws. The message gives the dotted path, the construct and its line number, so the user
// sees where the in-place edit stopped.
void Editor::cannot(const char *construct, Py_ssize_t at, const char *why) const {
    raise(PyExc_ValueError,
          py::str("cannot edit {} in place: {} at line {} {}; write the file anew to apply the "
                  "change")
              .format(dotted(path_), construct, line_of(at), why)
              .cast<std::string>());
}

void Editor::edit(py::handle data) {
    // In an empty document, None leaves the text as it is. A non-empty dict or list is appended in
    // block form from column 0, and anything else is appended on one line.
    if (doc_.empty()) {
        if (data.is_none()) {
            return;
        }
        Py_ssize_t end = doc_.size();
        py::object text = is_collection(data) && py::len(data) > 0
                              ? block_text(yaml_, data, 0, doc_.line_end())
                              : inline_text(yaml_, data, 0);
        // A null result from inline_text means the value has no one-line form there.
        if (!text) {
            cannot("an empty document", 0, "cannot take the value");
        }
        // When the text does not end in a line break, one is put first so the new content starts
        // its own line.
        if (end > 0 && !doc_.is_break(end - 1)) {
            text = rt::add(py::str(doc_.line_end()), text);
        }
        add(end, end, text);
        return;
    }
    // The root is given the shape of a child covering its own node, so value() treats it like any
    // other entry.
    YamlChild root;
    root.node = doc_.root();
    root.start = doc_.node(root.node).start;
    root.end = doc_.node(root.node).end;
    value(root, data, Place{});
    // This runs last because seen_aliases_, anchored_ and gone_ are complete only after the whole
    // tree is walked.
    write_orphaned_aliases();
}

// An alias in a part the new data leave as it was, whose anchor went with a removed node or
// took a new value, is written out as its old value.
void Editor::write_orphaned_aliases() {
    // Every child of every node is visited. Aliases already reached by the new data, and those
    // inside removed spans, are skipped.
    for (int id = 0; id < doc_.node_count(); ++id) {
        for (const YamlChild &child : doc_.children(id)) {
            if (!child.alias || seen_aliases_.count(child.start) != 0 || is_gone(child.start)) {
                continue;
            }
            auto found = anchored_.find(child.node);
            // The anchor received a value different from the one the document built for it.
            const bool changed =
                found != anchored_.end() && !same_data(found->second, doc_.construct(child.node));
            // An alias is rewritten only when its anchor changed value or stands in a removed
            // span; otherwise it still reads as before.
            if (!changed && !is_gone(doc_.node(child.node).start)) {
                continue;
            }
            // The alias's old value, as the document built it, is written on one line in its
            // place.
            py::object text = inline_text(yaml_, doc_.construct(child.node), 0);
            if (!text) {
                cannot("an alias", child.start, "loses its anchor and cannot be written out");
            }
            // The note gets an empty path, because the alias lies outside the part the walk went
            // through.
            notes_.push_back(Note{{}, "an alias", child.start});
            add(child.start, child.end, text);
        }
    }
}

void Editor::value(const YamlChild &at, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(at.node);
    // An alias is compared with its anchor's value, the new one if the anchor was already edited.
    // Equal data with the anchor still in place leaves the alias untouched.
    if (at.alias) {
        auto found = anchored_.find(at.node);
        py::object now = found != anchored_.end() ? found->second : doc_.construct(at.node);
        seen_aliases_.insert(at.start);
        if (same_data(now, data) && !is_gone(node.start)) {
            return;
        }
        // The alias gives way to the value written out; its anchor stays as it is.
        py::object text = inline_text(yaml_, data, 0);
        // A non-empty collection outside flow context, or a value with no one-line form, needs
        // block text. Block text must start on the line after the ":" or "-", so the span begins
        // at that indicator. In flow context, or with no indicator found, the edit gives up.
        if (!text || (is_collection(data) && !place.flow && py::len(data) > 0)) {
            Py_ssize_t begin = at.start;
            const Py_ssize_t indicator = indicator_before(at.start);
            if (indicator < 0 || place.flow) {
                cannot("an alias", at.start, "cannot take a value different from its anchor");
            }
            begin = indicator;
            // The block text's final line end is cut, because the alias's own line end still
            // follows it. A line end is put in front, so the content starts on the next line.
            text =
                rt::add(py::str(doc_.line_end()),
                        without_line_end(block_text(yaml_, data, place.indent, doc_.line_end())));
            notes_.push_back(Note{path_, "an alias", at.start});
            add(begin, at.end, text);
            return;
        }
        notes_.push_back(Note{path_, "an alias", at.start});
        add(at.start, at.end, text);
        return;
    }
    // Recorded even when nothing changes, so later aliases of this node compare with the data it
    // now holds.
    anchored_[at.node] = py::reinterpret_borrow<py::object>(data);
    // An unchanged subtree leaves its text exactly as it was.
    if (same_(doc_.construct(at.node), data)) {
        return;
    }
    // Matching kinds are edited entry by entry. A kind change, such as a scalar that becomes a
    // dict, replaces the node's value text whole.
    if (node.kind == YamlNode::Kind::Mapping && is_exact_dict(data)) {
        mapping(at.node, data, place);
    } else if (node.kind == YamlNode::Kind::Sequence && is_list(data)) {
        sequence(at.node, data, place);
    } else if (node.kind == YamlNode::Kind::Scalar && !is_collection(data)) {
        scalar(at.node, data, place);
    } else {
        replace(at.node, node.value_start, doc_.content_end(at.node), data, place);
    }
}

// A mapping's entries as they stand, with what becomes of each.
struct Pair {
    // Key and value are consecutive children of the mapping node.
    YamlChild key, value;
    py::object name;
    bool merge = false;
    bool removed = false;
};

void Editor::mapping(int id, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(id);
    const std::vector<YamlChild> &children = doc_.children(id);
    std::vector<Pair> pairs;
    py::dict explicit_names;
    // Children alternate key and value, so i / 2 is the entry's index in pairs. explicit_names
    // maps each key's data to that index.
    for (size_t i = 0; i + 1 < children.size(); i += 2) {
        Pair pair{children[i], children[i + 1], py::none()};
        pair.merge = doc_.node(pair.key.node).merge;
        if (!pair.merge) {
            pair.name = doc_.construct(pair.key.node);
            // A dict or list key cannot be looked up by name in the new data.
            if (is_collection(pair.name)) {
                cannot("a complex key", pair.key.start, "cannot be matched with the new data");
            }
            set_item(explicit_names, pair.name, py::int_(i / 2));
        }
        pairs.push_back(pair);
    }
    // A fresh list is never one of the data's values. Identity with it tells a missing key apart
    // from a key whose value is None.
    py::list missing; // a marker no value is
    bool structural = false;
    for (Pair &pair : pairs) {
        // A key that the new data no longer has is removed, which counts as a structural change.
        if (!pair.merge && exact_dict_get(data, pair.name, missing).is(missing)) {
            pair.removed = structural = true;
        }
    }
    // Keys a merge brings in stay as they are; a changed one is overridden here. What a merge
    // brings in is its sources' new values, where they were edited.
    const Pair *merge_pair = nullptr;
    py::dict merged;
    // Each merge key's value is either one mapping or a sequence of them. Into merged, the first
    // source that has a name gives that name's value.
    for (const Pair &pair : pairs) {
        if (!pair.merge) {
            continue;
        }
        merge_pair = &pair;
        const YamlNode &source = doc_.node(pair.value.node);
        std::vector<YamlChild> sources;
        if (source.kind == YamlNode::Kind::Sequence) {
            sources = doc_.children(pair.value.node);
        } else {
            sources.push_back(pair.value);
        }
        for (const YamlChild &from : sources) {
            // Marked as seen so write_orphaned_aliases() leaves it alone; what it brings in is
            // checked against the data here.
            if (from.alias) {
                seen_aliases_.insert(from.start); // what it brings in is checked here
            }
            auto found = anchored_.find(from.node);
            py::object now = found != anchored_.end() ? found->second : doc_.construct(from.node);
            // A source whose data is not a dict brings in nothing here.
            if (!is_exact_dict(now)) {
                continue;
            }
            for_each_item(now, [&](py::handle name, py::handle value) {
                if (exact_dict_get(merged, name, missing).is(missing)) {
                    set_item(merged, name, value);
                }
            });
        }
    }
    // A merged name that has no explicit key and is absent from the new data would still read
    // back. It cannot be dropped without rewriting the merge, so the edit gives up.
    for_each_item(merged, [&](py::handle name, py::handle) {
        if (exact_dict_get(explicit_names, name, missing).is(missing) &&
            exact_dict_get(data, name, missing).is(missing)) {
            cannot("a merge key", merge_pair->key.start,
                   "brings in a key the new data do not have");
        }
    });
    py::list inserted;
    // A data key with no explicit entry is inserted, unless the merge already brings in the same
    // value. For example, if the merge gives a: 1 and the data has a: 2, an explicit a: 2 is
    // inserted to override it.
    for_each_item(data, [&](py::handle name, py::handle value) {
        if (!exact_dict_get(explicit_names, name, missing).is(missing)) {
            return;
        }
        py::object brought = exact_dict_get(merged, name, missing);
        if (brought.is(missing) || !same_data(brought, value)) {
            inserted.append(name);
            structural = true;
        }
    });
    note(node, node.start);
    bool any_kept = false;
    for (const Pair &pair : pairs) {
        any_kept = any_kept || !pair.removed;
    }
    // A structural change is written as a whole new value in these cases: inside flow style, when
    // no entry stays to place others around, or when the new dict is empty.
    if (structural && (node.flow || place.flow || !any_kept || py::len(data) == 0)) {
        replace(id, node.value_start, doc_.content_end(id), data, place);
        return;
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair &pair = pairs[i];
        if (pair.merge) {
            continue;
        }
        if (pair.removed) {
            const Py_ssize_t next = i + 1 < pairs.size() ? pairs[i + 1].key.start : -1;
            const Py_ssize_t prev = i > 0 ? doc_.child_end(pairs[i - 1].value) : -1;
            remove(pair.key.start, doc_.child_end(pair.value), next, prev);
            continue;
        }
        path_.push_back(pair.name);
        // Flow context is inherited, and block content goes two columns past the key.
        Place inner{place.flow || node.flow, doc_.column_of(pair.key.start) + 2};
        value(pair.value, item(data, pair.name), inner);
        path_.pop_back();
    }
    // New keys go after the nearest key before them in the data's order that stays, else before
    // the first entry that stays.
    for (py::handle name : inserted) {
        const Pair *after = nullptr;
        bool reached = false;
        // Walks the data's keys up to `name`. The last key seen that has an explicit entry that
        // stays becomes the place to insert after.
        for_each_item(data, [&](py::handle key, py::handle) {
            reached = reached || key.equal(name);
            if (reached) {
                return;
            }
            py::object index = exact_dict_get(explicit_names, key, missing);
            if (!index.is(missing) && !pairs[index.cast<size_t>()].removed) {
                after = &pairs[index.cast<size_t>()];
            }
        });
        // With no such key, new entries follow the merge key when there is one.
        if (after == nullptr && merge_pair != nullptr) {
            after = merge_pair;
        }
        py::dict entry;
        set_item(entry, name, item(data, name));
        if (after != nullptr) {
            insert_after(after->key.start, doc_.child_end(after->value), entry);
            continue;
        }
        // Otherwise the entry goes before the first entry that stays. One exists here: with none
        // kept, the structural change above already replaced the whole value.
        for (const Pair &pair : pairs) {
            if (!pair.removed) {
                insert_before(pair.key.start, entry);
                break;
            }
        }
    }
}

// The common prefix and suffix of the old items and the new list stay. The items between are
// edited pairwise, and then surplus old items are removed or surplus new ones inserted. For
// example, old [a, b, c, d] and new [a, x, d] give prefix 1, suffix 1 and changed 1: b is edited
// to x and c is removed.
void Editor::sequence(int id, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(id);
    const std::vector<YamlChild> &items = doc_.children(id);
    auto list = py::reinterpret_borrow<py::list>(data);
    const size_t old_size = items.size(), new_size = py::len(list);
    // An alias item is compared with its anchor's new value when the anchor was edited.
    auto old_value = [&](size_t i) {
        auto found = anchored_.find(items[i].node);
        return items[i].alias && found != anchored_.end() ? found->second
                                                          : doc_.construct(items[i].node);
    };
    size_t prefix = 0, suffix = 0;
    while (prefix < old_size && prefix < new_size && same_(old_value(prefix), list[prefix])) {
        ++prefix;
    }
    // Bounding suffix by what prefix already took keeps the two runs apart. For example, old [a,
    // a] and new [a] give prefix 1 and suffix 0.
    while (suffix + prefix < old_size && suffix + prefix < new_size &&
           same_(old_value(old_size - 1 - suffix), list[new_size - 1 - suffix])) {
        ++suffix;
    }
    const size_t changed = std::min(old_size, new_size) - prefix - suffix;
    const size_t removed_end = old_size - suffix; // items [prefix + changed, removed_end) go
    note(node, node.start);
    const bool structural = old_size != new_size;
    // True when at least one old item stays in place to position new ones around.
    const bool kept = prefix + changed + suffix > 0;
    if (structural && (node.flow || place.flow || new_size == 0 || !kept)) {
        replace(id, node.value_start, doc_.content_end(id), data, place);
        return;
    }
    std::vector<Py_ssize_t> dashes(old_size);
    for (size_t i = 0; i < old_size; ++i) {
        // In block style an item is located by its dash, found by scanning back from the item's
        // start.
        dashes[i] = node.flow ? items[i].start : dash_of(items[i]);
    }
    for (size_t i = prefix; i < prefix + changed; ++i) {
        path_.emplace_back(py::int_(i));
        Place inner{place.flow || node.flow, doc_.column_of(dashes[i]) + 2};
        value(items[i], list[i], inner);
        path_.pop_back();
    }
    for (size_t i = prefix + changed; i < removed_end; ++i) {
        const Py_ssize_t next = i + 1 < old_size ? dashes[i + 1] : -1;
        const Py_ssize_t prev = i > 0 ? doc_.child_end(items[i - 1]) : -1;
        remove(dashes[i], doc_.child_end(items[i]), next, prev);
    }
    // All new items are placed after the last kept or edited leading item, or else before the
    // first suffix item. They share one offset, and the stable sort in apply() keeps them in list
    // order.
    for (size_t j = prefix + changed; j < new_size - suffix; ++j) {
        py::list entry;
        entry.append(list[j]);
        const size_t before = prefix + changed; // old items before it: [0, before)
        if (before > 0) {
            insert_after(dashes[before - 1], doc_.child_end(items[before - 1]), entry);
        } else {
            insert_before(dashes[removed_end], entry);
        }
    }
}

void Editor::scalar(int id, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(id);
    note(node, node.start);
    Py_ssize_t begin = node.value_start;
    py::object prefix = properties(node, begin);
    Py_ssize_t end = doc_.content_end(id);
    py::object text;
    // A block scalar keeps its "|" or ">" style. The indicator characters after the style are
    // read, and "+" marks that trailing line breaks belong to the value.
    if ((node.style == '|' || node.style == '>') && !place.flow) {
        const TextView &chars = doc_.chars();
        Py_ssize_t tail = node.value_start + 1;
        bool keep = false;
        while (tail < doc_.size() && (chars[tail] == '+' || chars[tail] == '-' ||
                                      (chars[tail] >= '0' && chars[tail] <= '9'))) {
            keep = keep || chars[tail] == '+';
            ++tail;
        }
        // The rest of the header line after the indicators is handed to block_scalar_text.
        Py_ssize_t header_end = tail;
        while (header_end < doc_.size() && !doc_.is_break(header_end)) {
            ++header_end;
        }
        // The indentation comes from the first non-blank content line, so the new lines match the
        // old ones. With no such line, the place's indent is used.
        long indent = place.indent;
        for (Py_ssize_t line = doc_.next_line(node.value_start); line < end;
             line = doc_.next_line(line)) {
            if (!doc_.is_blank_line(line)) {
                Py_ssize_t first = line;
                while (chars[first] == ' ') {
                    ++first;
                }
                indent = static_cast<long>(first - line);
                break;
            }
        }
        text = block_scalar_text(yaml_, data, node.style, indent,
                                 substring(doc_.text(), tail, header_end), doc_.line_end());
        // With "+", the span reaches the node's end beyond content_end, and the new text ends with
        // its own line end.
        if (text && keep) {
            end = node.end;
            text = rt::add(text, py::str(doc_.line_end()));
        }
    }
    // When no block text was made, a quoted scalar keeps its quote character, and any other scalar
    // gets style 0.
    if (!text) {
        const char style = node.style == '\'' || node.style == '"' ? node.style : char(0);
        text = inline_text(yaml_, data, style);
    }
    if (!text) {
        cannot(construct_name(node), node.start, "cannot take the new value");
    }
    // A value placed right after a non-blank character, as when filling an empty value after
    // "key:", gets a space in front.
    if (begin == end && begin > 0 && !doc_.is_break(begin - 1) && doc_.chars()[begin - 1] != ' ' &&
        doc_.chars()[begin - 1] != '\t') {
        text = rt::add(py::str(" "), text);
    }
    add(begin, end, rt::add(prefix, text));
}

// The anchor of a node written again before its new text; a tag is dropped with the old value.
py::object Editor::properties(const YamlNode &node, Py_ssize_t &begin) const {
    // Tokens that start with "!" or "&" at the node's start or after a space are read up to a
    // space or line break. Without a tag, begin stays at value_start and the properties remain in
    // the text. With a tag, begin moves to node.start and only the anchor is written again, e.g.
    // "&a !!str x" becomes "&a " followed by the new text.
    const TextView &chars = doc_.chars();
    bool tagged = false;
    Py_ssize_t anchor = -1, anchor_end = -1;
    for (Py_ssize_t at = node.start; at < node.value_start; ++at) {
        if ((chars[at] == '!' || chars[at] == '&') && (at == node.start || chars[at - 1] == ' ')) {
            Py_ssize_t end = at;
            while (end < node.value_start && chars[end] != ' ' && !doc_.is_break(end)) {
                ++end;
            }
            if (chars[at] == '!') {
                tagged = true;
            } else {
                anchor = at;
                anchor_end = end;
            }
            at = end;
        }
    }
    if (!tagged) {
        return py::str("");
    }
    begin = node.start;
    return anchor < 0 ? py::str("")
                      : py::str(rt::add(substring(doc_.text(), anchor, anchor_end), py::str(" ")));
}

py::object Editor::without_line_end(py::handle text) const {
    // Cuts one line end's length off the end of `text`. It is used where a line end already
    // follows the span being replaced.
    const auto cut = static_cast<Py_ssize_t>(std::string(doc_.line_end()).size());
    return substring(text, 0, std::max<Py_ssize_t>(0, text_length(text) - cut));
}

// Back from `at` over blanks, line breaks, comment lines and an end-of-line comment: the
// position just past a ":" or "-" that introduces the value, or -1.
Py_ssize_t Editor::indicator_before(Py_ssize_t at) const {
    const TextView &chars = doc_.chars();
    for (;;) {
        while (at > 0 && (chars[at - 1] == ' ' || chars[at - 1] == '\t')) {
            --at;
        }
        // The search stops at the text's start, or at content on the same line as the last
        // position reached.
        if (at == 0 || !doc_.is_break(at - 1)) {
            break;
        }
        // The line above: skipped whole when it is a comment, else read up to its comment.
        Py_ssize_t end = at - 1;
        // For "\r\n" the search steps back to the "\r", so line_start() finds the line above.
        if (end > 0 && chars[end] == '\n' && chars[end - 1] == '\r') {
            --end;
        }
        const Py_ssize_t begin = doc_.line_start(end);
        if (doc_.is_comment_line(begin) || doc_.is_blank_line(begin)) {
            at = begin;
            continue;
        }
        at = end;
        // The first " #" on the line starts its end-of-line comment, and the search continues from
        // before it.
        for (Py_ssize_t i = begin; i + 1 < end; ++i) {
            if ((chars[i] == ' ' || chars[i] == '\t') && chars[i + 1] == '#') {
                at = i;
                break;
            }
        }
    }
    // For example, "key:  *ref" and "key:\n  # note\n  *ref" both give the offset just past ":".
    return at > 0 && (chars[at - 1] == ':' || chars[at - 1] == '-') ? at : -1;
}

Py_ssize_t Editor::dash_of(const YamlChild &item) const {
    // The dash sits one before the returned position. When a ":" stands there, or nothing was
    // found, the item's dash is unknown and the edit gives up.
    const Py_ssize_t after = indicator_before(item.start);
    if (after < 0 || doc_.chars()[after - 1] != '-') {
        cannot("a block sequence", item.start, "has an item whose dash was not found");
    }
    return after - 1;
}

void Editor::replace(int id, Py_ssize_t begin, Py_ssize_t end, py::handle data,
                     const Place &place) {
    const YamlNode &node = doc_.node(id);
    note(node, node.start);
    // Recorded as gone, so aliases of anchors inside this value are written out elsewhere and
    // aliases inside it are not.
    gone_.emplace_back(node.value_start, end);
    py::object prefix = properties(node, begin);
    const bool block = is_collection(data) && py::len(data) > 0 && !place.flow && !node.flow;
    const Py_ssize_t indicator =
        begin == node.value_start && begin == node.start ? indicator_before(begin) : -1;
    py::object text;
    if (block) {
        // The document root, with no indicator and starting at offset 0, is written from column 0;
        // anything else uses the place's indent.
        const long indent = indicator < 0 && begin == 0 ? 0 : place.indent;
        text = without_line_end(block_text(yaml_, data, indent, doc_.line_end()));
        // For example, "key: 1" becoming a non-empty list is rewritten from just after "key:", so
        // the list starts on the following line.
        if (indicator >= 0) {
            begin = indicator;
            text = rt::add(py::str(doc_.line_end()), text);
        } else if (begin > 0 && !doc_.is_break(begin - 1)) {
            text = rt::add(py::str(doc_.line_end()), text);
        }
    } else {
        const char style = node.style == '\'' || node.style == '"' ? node.style : char(0);
        text = inline_text(yaml_, data, style);
        if (!text) {
            cannot(construct_name(node), node.start, "cannot take the new value");
        }
        if (node.kind != YamlNode::Kind::Scalar && !node.flow && indicator >= 0) {
            begin = indicator; // a block collection gives way to a value on its key's line
            text = rt::add(py::str(" "), text);
        } else if (begin == end && begin > 0 && !doc_.is_break(begin - 1) &&
                   doc_.chars()[begin - 1] != ' ' && doc_.chars()[begin - 1] != '\t') {
            text = rt::add(py::str(" "), text);
        }
    }
    add(begin, end, rt::add(prefix, text));
}

// An entry goes with the comment lines directly above it and its line end; one that shares its
// line with what stands before it (`- key: value`) gives its place to the next one.
void Editor::remove(Py_ssize_t lead, Py_ssize_t end, Py_ssize_t next_lead, Py_ssize_t prev_end) {
    // An entry that starts its line goes together with the comment lines above it at its column,
    // through to its line end.
    if (doc_.starts_line(lead)) {
        const Py_ssize_t begin = doc_.comments_above(doc_.line_start(lead), doc_.column_of(lead));
        gone_.emplace_back(begin, doc_.next_line(end));
        add(begin, doc_.next_line(end), py::str(""));
    } else if (next_lead >= 0) {
        gone_.emplace_back(lead, next_lead);
        add(lead, next_lead, py::str(""));
    } else if (prev_end >= 0) {
        Py_ssize_t line_end = doc_.next_line(end);
        while (line_end > end && doc_.is_break(line_end - 1)) {
            --line_end;
        }
        gone_.emplace_back(prev_end, line_end);
        add(prev_end, line_end, py::str(""));
    } else {
        cannot("an entry", lead, "cannot be removed");
    }
}

void Editor::insert_after(Py_ssize_t lead, Py_ssize_t end, py::handle entry) {
    // The entry goes on the line after `end`, at the column of `lead`. At the end of a text
    // without a final line break, a line end is put first.
    const Py_ssize_t at = doc_.next_line(end);
    py::object text = block_text(yaml_, entry, doc_.column_of(lead), doc_.line_end());
    if (at == doc_.size() && (at == 0 || !doc_.is_break(at - 1))) {
        text = rt::add(py::str(doc_.line_end()), text);
    }
    add(at, at, text);
}

void Editor::insert_before(Py_ssize_t lead, py::handle entry) {
    const long column = doc_.column_of(lead);
    py::object text = block_text(yaml_, entry, column, doc_.line_end());
    // Placed above `lead`'s comment lines, so those comments stay attached to `lead`.
    if (doc_.starts_line(lead)) {
        const Py_ssize_t at = doc_.comments_above(doc_.line_start(lead), column);
        add(at, at, text);
        return;
    }
    // In mid-line the text already stands at `column`, so that many leading spaces are dropped.
    // The same indentation is appended so `lead` continues its new line at its column.
    text = rt::add(substring(text, column, text_length(text)), spaces(column));
    add(lead, lead, text);
}

py::object Editor::apply() const {
    std::vector<Edit> edits = edits_;
    // Stable, so edits at one offset of the same kind keep the order in which they were added.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        // At one place, insertions go before a removal that starts there.
        const bool a_inserts = a.begin == a.end, b_inserts = b.begin == b.end;
        return a.begin < b.begin || (a.begin == b.begin && a_inserts && !b_inserts);
    });
    TextWriter out;
    Py_ssize_t done = 0;
    const py::object &text = doc_.text();
    for (const Edit &edit : edits) {
        // An edit that starts inside text already handled is an empty removal that joins the
        // previous one by extending `done`; anything else overlaps and aborts.
        if (edit.begin < done) {
            // Removals that meet (an entry and the one after it) join.
            if (text_length(edit.text) != 0) {
                raise(PyExc_ValueError, "cannot edit the file in place: two changes overlap; "
                                        "write the file anew to apply the change");
            }
            done = std::max(done, edit.end);
            continue;
        }
        out.write(text, done, edit.begin);
        out.write(edit.text);
        done = std::max(done, edit.end);
    }
    // The text after the last edit is copied unchanged.
    out.write(text, done, doc_.size());
    return out.finish();
}

// The first place where `loaded` and `data` part, as a path of keys and indexes.
void first_difference(py::handle loaded, py::handle data, std::vector<py::object> &path) {
    // Descends into the first differing key or item. Dicts are compared only on keys both have,
    // and lists only when their lengths match; otherwise the path stops at this level.
    RecursionGuard guard(" while comparing YAML data");
    py::list missing;
    if (is_exact_dict(loaded) && is_exact_dict(data)) {
        bool found = false;
        for_each_item(data, [&](py::handle key, py::handle value) {
            py::object other = exact_dict_get(loaded, key, missing);
            if (!found && !other.is(missing) && !same_data(other, value)) {
                found = true;
                path.push_back(py::reinterpret_borrow<py::object>(key));
                first_difference(other, value, path);
            }
        });
    } else if (is_list(loaded) && is_list(data) && py::len(loaded) == py::len(data)) {
        auto left = py::reinterpret_borrow<py::list>(loaded);
        auto right = py::reinterpret_borrow<py::list>(data);
        for (size_t i = 0; i < py::len(left); ++i) {
            if (!same_data(left[i], right[i])) {
                path.emplace_back(py::int_(i));
                first_difference(left[i], right[i], path);
                return;
            }
        }
    }
}

void Editor::not_read_back(py::handle loaded, py::handle data) const {
    std::vector<py::object> where;
    // `loaded` is empty when reading the result back raised an error.
    if (loaded) {
        first_difference(loaded, data, where);
    }
    // The change nearest above the difference is the one that did not come out as meant.
    const Note *best = notes_.empty() ? nullptr : &notes_.front();
    for (const Note &candidate : notes_) {
        bool prefix = candidate.path.size() <= where.size();
        for (size_t i = 0; prefix && i < candidate.path.size(); ++i) {
            prefix = candidate.path[i].equal(where[i]);
        }
        if (prefix && (best == nullptr || candidate.path.size() >= best->path.size())) {
            best = &candidate;
        }
    }
    if (best == nullptr) {
        raise(PyExc_ValueError, "cannot edit the file in place: it would not read back as the "
                                "new data; write the file anew to apply the change");
    }
    raise(PyExc_ValueError,
          py::str("cannot edit {} in place: {} at line {} would not read back as the new value; "
                  "write the file anew to apply the change")
              .format(dotted(best->path), best->construct, line_of(best->at))
              .cast<std::string>());
}

} // namespace

void raise_difference(const YamlDocument &doc, py::handle got, py::handle meant) {
    std::vector<py::object> path;
    first_difference(got, meant, path);
    // The line of the deepest part of the path that the text holds.
    Py_ssize_t at = 0;
    int node = doc.root();
    // Follows the path through the document: keys are matched by their built data and items by
    // index. The walk stops at a scalar or at a part the text lacks, and `at` keeps the start of
    // the last key or item found.
    for (const py::object &part : path) {
        if (node < 0 || doc.node(node).kind == YamlNode::Kind::Scalar) {
            break;
        }
        const std::vector<YamlChild> &children = doc.children(node);
        int next = -1;
        if (doc.node(node).kind == YamlNode::Kind::Mapping) {
            for (size_t i = 0; next < 0 && i + 1 < children.size(); i += 2) {
                if (same_data(doc.construct(children[i].node), part)) {
                    at = children[i].start;
                    next = children[i + 1].node;
                }
            }
        } else if (is_exact_int(part) && py::int_(0) <= part && part < py::int_(children.size())) {
            const YamlChild &child = children[part.cast<size_t>()];
            at = child.start;
            next = child.node;
        }
        node = next;
    }
    // The values stay out of the message: one of them may be a secret.
    raise(PyExc_ValueError,
          py::str("cannot write {} (line {}): the file would read back as another type or value "
                  "there than the configuration holds; nothing was written")
              .format(dotted(path), doc.line_number(at))
              .cast<std::string>());
}

py::object edit_yaml_text(py::handle yaml, py::object text, py::handle data) {
    // Parses the text into a document model and edits that.
    return edit_yaml_document(yaml, YamlDocument(yaml, std::move(text)), data);
}

py::object edit_yaml_document(py::handle yaml, const YamlDocument &doc, py::handle data) {
    const py::object &text = doc.text();
    // The edit constructs the data of the nodes it compares; the collector would scan them.
    CollectorPause pause;
    Editor editor(yaml, doc);
    editor.edit(data);
    py::object result = editor.apply();
    // An edit that changes nothing returns the very text object it was given.
    if (result.equal(text)) {
        return text;
    }
    static const Name yaml_error("YAMLError");
    py::object loaded;
    // The result is read back with the given yaml module, and the failure, if any, is kept.
    std::optional<py::error_already_set> failed =
        failure_of([&] { loaded = read_back(yaml, result); });
    // Only a YAMLError becomes the read-back message; any other error propagates as it is.
    if (failed && !failed->matches(attribute(yaml, yaml_error))) {
        throw *failed;
    }
    // A result that does not parse, or that reads back as different data, is never returned.
    if (failed || !same_data(loaded, data)) {
        editor.not_read_back(loaded, data);
    }
    return result;
}

} // namespace tavrin::package::node
