// Minimal edits of a YAML text, computed on its document model and checked by reading back.
#include "yaml/edit.h"

#include "runtime/containers.h"
#include "yaml/chars.h"
#include "yaml/document.h"
#include "yaml/render.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin::yaml {

using namespace rt;

namespace {

using Edit = Change;

// Block content an edit writes anew: its text stands at `offset` in the text of change `change`.
struct NewBlock {
    size_t change;
    Py_ssize_t offset;
    py::object text;
    int into, replaces;
};

// Where a node stands: inside a flow collection, and the column new block content under it
// takes.
struct Place {
    bool flow = false;
    long indent = 0;
};

// A node the edit changed, for the message when the result does not read back.
struct Note {
    std::vector<py::object> path;
    const char *construct;
    Py_ssize_t at;
};

bool is_list(py::handle value) {
    return PyList_CheckExact(value.ptr());
}

bool is_collection(py::handle value) {
    return is_exact_dict(value) || is_list(value);
}

py::str spaces(long count) {
    return py::str(std::string(static_cast<size_t>(std::max(count, 0L)), ' '));
}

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

// A flow collection's entry: from its first character to the end of its value.
struct FlowEntry {
    Py_ssize_t lead = 0, end = 0;
};

// An alias that keeps the value of an anchored node the edit removes: the first of them takes
// the anchor.
struct Orphan {
    YamlChild alias;
    Place place;
    std::vector<py::object> path;
};

class Editor {
public:
    Editor(py::handle yaml, const YamlDocument &doc)
        : yaml_(yaml), doc_(doc), bom_(doc.size() > 0 && doc.chars()[0] == 0xFEFF ? 1 : 0) {}

    void edit(py::handle data);
    [[noreturn]] void not_read_back(py::handle loaded, py::handle data) const;
    std::vector<Edit> &edits() { return edits_; }
    const std::vector<Edit> &edits() const { return edits_; }
    const std::vector<NewBlock> &blocks() const { return blocks_; }
    // The document's text with `edits`, which lie inside [begin, end), made.
    py::object splice(const std::vector<Edit> &edits, Py_ssize_t begin, Py_ssize_t end) const;

private:
    void value(const YamlChild &at, py::handle data, const Place &place);
    void mapping(int id, py::handle data, const Place &place);
    void sequence(int id, py::handle data, const Place &place);
    void scalar(int id, py::handle data, const Place &place);
    void replace(int id, Py_ssize_t begin, Py_ssize_t end, py::handle data, const Place &place);
    void remove(Py_ssize_t lead, Py_ssize_t end, Py_ssize_t next_lead, Py_ssize_t prev_end);
    void insert_after(Py_ssize_t lead, Py_ssize_t end, py::handle entry, int into = -1);
    void insert_before(Py_ssize_t lead, py::handle entry, bool first, int into = -1);
    // The last change written holds `block` at `offset` (-1: at its end): a new entry of mapping
    // `into`, or the new value of node `replaces`.
    void new_block(py::handle block, int into, int replaces, Py_ssize_t offset = -1);
    void remove_flow(const FlowEntry &entry, const FlowEntry *next, const FlowEntry *prev,
                     bool first);
    void insert_flow(const FlowEntry *after, const FlowEntry &before,
                     const std::vector<py::object> &texts, int into = -1);
    bool reads_alone(const YamlNode &node, size_t first_edit, py::handle data) const;
    void write_out(const YamlChild &alias, py::handle data, const Place &place, py::handle anchor);
    std::vector<Py_ssize_t> kept_folds(int id, long indent, py::handle data) const;
    Py_ssize_t dash_of(const YamlChild &item) const;
    Py_ssize_t key_lead(const YamlChild &key) const;
    Py_ssize_t pair_end(const YamlChild &key, const YamlChild &value) const;
    Py_ssize_t indicator_before(Py_ssize_t at) const;
    Py_ssize_t line_begin(Py_ssize_t at) const;
    Py_ssize_t lead_start(Py_ssize_t lead, bool first) const;
    Py_ssize_t comment_from(Py_ssize_t at) const;
    Py_ssize_t comma_after(Py_ssize_t end) const;
    std::pair<Py_ssize_t, Py_ssize_t> key_comment(int id, Py_ssize_t indicator,
                                                  Py_ssize_t end) const;
    py::object properties(const YamlNode &node, Py_ssize_t &begin) const;
    std::pair<Py_ssize_t, Py_ssize_t> anchor_of(const YamlNode &node) const;
    Py_ssize_t properties_end(const YamlNode &node) const;
    py::object without_line_end(py::handle text) const;
    void add(Py_ssize_t begin, Py_ssize_t end, py::object text) {
        edits_.push_back(Edit{begin, end, std::move(text)});
    }
    void note(const YamlNode &node, Py_ssize_t at) {
        notes_.push_back(Note{path_, construct_name(node), at});
    }
    // How far the edit had come, to go back to when a way of editing a node does not work out.
    struct Mark {
        size_t edits, notes, gone, blocks;
    };
    Mark mark() const { return Mark{edits_.size(), notes_.size(), gone_.size(), blocks_.size()}; }
    void rewind(const Mark &mark) {
        edits_.resize(mark.edits);
        notes_.resize(mark.notes);
        gone_.resize(mark.gone);
        blocks_.resize(mark.blocks);
    }
    [[noreturn]] void cannot(const char *construct, Py_ssize_t at, const char *why) const;
    long line_of(Py_ssize_t at) const { return doc_.line_number(at); }

    py::handle yaml_;
    const YamlDocument &doc_;
    const Py_ssize_t bom_; // 1 when the text starts with a byte-order mark, which stays first
    std::vector<Edit> edits_;
    std::vector<NewBlock> blocks_;
    std::vector<Note> notes_;
    std::vector<py::object> path_;
    std::unordered_map<int, py::object> anchored_; // a node's new value, where it stands itself
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> gone_;  // spans whose nodes are removed
    std::unordered_set<Py_ssize_t> seen_aliases_;          // aliases the new data reached
    std::unordered_map<int, std::vector<Orphan>> orphans_; // removed anchored nodes' aliases
    // Every level compares the data under it: each pair of subtrees is compared once. The data
    // and what the document built stay alive and unchanged while the edit is computed.
    SameData same_;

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

void Editor::cannot(const char *construct, Py_ssize_t at, const char *why) const {
    raise(PyExc_ValueError,
          py::str("cannot edit {} in place: {} at line {} {}; write the file anew to apply the "
                  "change")
              .format(dotted(path_), construct, line_of(at), why)
              .cast<std::string>());
}

void Editor::edit(py::handle data) {
    if (doc_.empty()) {
        if (data.is_none()) {
            return;
        }
        Py_ssize_t end = doc_.size();
        py::object text = is_collection(data) && py::len(data) > 0
                              ? block_text(yaml_, data, 0, doc_.line_end())
                              : inline_text(yaml_, data, 0);
        if (!text) {
            cannot("an empty document", 0, "cannot take the value");
        }
        const bool block = is_collection(data) && py::len(data) > 0;
        py::object written = text;
        if (end > 0 && !doc_.is_break(end - 1)) {
            text = rt::add(py::str(doc_.line_end()), text);
        }
        add(end, end, text);
        if (block) {
            new_block(written, -1, TextEdit::kDocument);
        }
        return;
    }
    YamlChild root;
    root.node = doc_.root();
    root.start = doc_.node(root.node).start;
    root.end = doc_.node(root.node).end;
    value(root, data, Place{});
    write_orphaned_aliases();
}

// An alias in a part the new data leave as it was, whose anchor took a new value, is written
// out as its old value; the aliases of a removed anchored node keep it: the first takes the
// anchor and the node's value.
void Editor::write_orphaned_aliases() {
    for (int id = 0; id < doc_.node_count(); ++id) {
        const YamlNode &parent = doc_.node(id);
        const std::vector<YamlChild> &children = doc_.children(id);
        for (size_t i = 0; i < children.size(); ++i) {
            const YamlChild &child = children[i];
            if (!child.alias || seen_aliases_.count(child.start) != 0 || is_gone(child.start)) {
                continue;
            }
            if (is_gone(doc_.node(child.node).start)) {
                Place place{parent.flow, 0};
                if (!parent.flow && parent.kind == YamlNode::Kind::Mapping && i % 2 == 1) {
                    place.indent = doc_.column_of(key_lead(children[i - 1])) + 2;
                } else if (!parent.flow && parent.kind == YamlNode::Kind::Sequence) {
                    place.indent = doc_.column_of(dash_of(child)) + 2;
                }
                orphans_[child.node].push_back(Orphan{child, place, {}});
                continue;
            }
            auto found = anchored_.find(child.node);
            if (found == anchored_.end() || same_data(found->second, doc_.construct(child.node))) {
                continue;
            }
            py::object text = inline_text(yaml_, doc_.construct(child.node), 0);
            if (!text) {
                cannot("an alias", child.start, "loses its anchor and cannot be written out");
            }
            notes_.push_back(Note{{}, "an alias", child.start});
            add(child.start, child.end, text);
        }
    }
    for (auto &[id, aliases] : orphans_) {
        const Orphan *first = nullptr;
        for (const Orphan &orphan : aliases) {
            if (!is_gone(orphan.alias.start) &&
                (first == nullptr || orphan.alias.start < first->alias.start)) {
                first = &orphan;
            }
        }
        if (first == nullptr) {
            continue;
        }
        const auto [name, name_end] = anchor_of(doc_.node(id));
        path_ = first->path;
        Place place = first->place;
        place.flow = place.flow || doc_.node(id).flow; // written as the anchored node was
        write_out(first->alias, doc_.construct(id), place, substring(doc_.text(), name, name_end));
        path_.clear();
    }
}

// The alias gives way to `data` written out, after `anchor` (`&name`) where it takes one. A
// collection in a block stands on the lines below, the comment on the alias's line staying there.
void Editor::write_out(const YamlChild &alias, py::handle data, const Place &place,
                       py::handle anchor) {
    notes_.push_back(Note{path_, "an alias", alias.start});
    const bool anchored = text_length(anchor) > 0;
    py::object text = inline_text(yaml_, data, 0);
    if (text && !(is_collection(data) && !place.flow && py::len(data) > 0)) {
        add(alias.start, alias.end, anchored ? rt::add(rt::add(anchor, py::str(" ")), text) : text);
        return;
    }
    const Py_ssize_t indicator = indicator_before(alias.start);
    if (indicator < 0 || place.flow) {
        cannot("an alias", alias.start, "cannot take a value different from its anchor");
    }
    py::object head = anchored ? rt::add(py::str(" "), anchor) : py::str("");
    Py_ssize_t end = alias.end;
    const Py_ssize_t comment = comment_from(alias.end);
    if (comment >= 0) {
        end = doc_.next_line(alias.end);
        while (end > comment && doc_.is_break(end - 1)) {
            --end;
        }
        head = rt::add(head, substring(doc_.text(), comment, end));
    }
    add(indicator, end,
        rt::add(rt::add(head, py::str(doc_.line_end())),
                without_line_end(block_text(yaml_, data, place.indent, doc_.line_end()))));
}

void Editor::value(const YamlChild &at, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(at.node);
    if (at.alias) {
        auto found = anchored_.find(at.node);
        py::object now = found != anchored_.end() ? found->second : doc_.construct(at.node);
        seen_aliases_.insert(at.start);
        if (same_data(now, data)) {
            if (is_gone(node.start)) {
                orphans_[at.node].push_back(Orphan{at, place, path_});
            }
            return;
        }
        // The alias gives way to the value written out; its anchor stays as it is.
        write_out(at, data, place, py::str(""));
        return;
    }
    anchored_[at.node] = py::reinterpret_borrow<py::object>(data);
    if (same_(doc_.construct(at.node), data)) {
        return;
    }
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
    for (size_t i = 0; i + 1 < children.size(); i += 2) {
        Pair pair{children[i], children[i + 1], py::none()};
        pair.merge = doc_.node(pair.key.node).merge;
        if (!pair.merge) {
            pair.name = doc_.construct(pair.key.node);
            if (is_collection(pair.name)) {
                cannot("a complex key", pair.key.start, "cannot be matched with the new data");
            }
            set_item(explicit_names, pair.name, py::int_(i / 2));
        }
        pairs.push_back(pair);
    }
    py::list missing; // a marker no value is
    bool structural = false;
    for (Pair &pair : pairs) {
        if (!pair.merge && exact_dict_get(data, pair.name, missing).is(missing)) {
            pair.removed = structural = true;
        }
    }
    // Keys a merge brings in stay as they are; a changed one is overridden here. What a merge
    // brings in is its sources' new values, where they were edited.
    const Pair *merge_pair = nullptr;
    py::dict merged;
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
            if (from.alias) {
                seen_aliases_.insert(from.start); // what it brings in is checked here
                if (is_gone(doc_.node(from.node).start)) {
                    const Place inner{place.flow || node.flow,
                                      doc_.column_of(key_lead(pair.key)) + 2};
                    orphans_[from.node].push_back(Orphan{from, inner, path_});
                }
            }
            auto found = anchored_.find(from.node);
            py::object now = found != anchored_.end() ? found->second : doc_.construct(from.node);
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
    for_each_item(merged, [&](py::handle name, py::handle) {
        if (exact_dict_get(explicit_names, name, missing).is(missing) &&
            exact_dict_get(data, name, missing).is(missing)) {
            cannot("a merge key", merge_pair->key.start,
                   "brings in a key the new data do not have");
        }
    });
    py::list inserted;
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
    const Mark mark = this->mark();
    // A flow mapping's entries are removed and added in place, on lines of their own where its
    // entries stand so; what does not read back so is written again whole.
    const bool in_place = structural && node.flow && any_kept && py::len(data) > 0;
    if (structural && !in_place && (node.flow || place.flow || !any_kept || py::len(data) == 0)) {
        replace(id, node.value_start, doc_.content_end(id), data, place);
        return;
    }
    std::vector<FlowEntry> entries;
    entries.reserve(pairs.size());
    for (const Pair &pair : pairs) {
        entries.push_back(FlowEntry{key_lead(pair.key), pair_end(pair.key, pair.value)});
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair &pair = pairs[i];
        if (pair.merge) {
            continue;
        }
        if (pair.removed) {
            if (node.flow) {
                remove_flow(entries[i], i + 1 < pairs.size() ? &entries[i + 1] : nullptr,
                            i > 0 ? &entries[i - 1] : nullptr, i == 0);
                continue;
            }
            const Py_ssize_t next = i + 1 < pairs.size() ? entries[i + 1].lead : -1;
            const Py_ssize_t prev = i > 0 ? entries[i - 1].end : -1;
            remove(entries[i].lead, entries[i].end, next, prev);
            continue;
        }
        path_.push_back(pair.name);
        Place inner{place.flow || node.flow, doc_.column_of(entries[i].lead) + 2};
        value(pair.value, item(data, pair.name), inner);
        path_.pop_back();
    }
    // New keys go after the nearest key before them in the data's order that stays, else before
    // the first entry that stays; in a flow mapping, those at one place together.
    std::vector<std::pair<long, std::vector<py::object>>> places; // pair index or -1, entries
    for (py::handle name : inserted) {
        long after = -1;
        bool reached = false;
        for_each_item(data, [&](py::handle key, py::handle) {
            reached = reached || key.equal(name);
            if (reached) {
                return;
            }
            py::object index = exact_dict_get(explicit_names, key, missing);
            if (!index.is(missing) && !pairs[index.cast<size_t>()].removed) {
                after = index.cast<long>();
            }
        });
        if (after < 0 && merge_pair != nullptr) {
            after = static_cast<long>(merge_pair - pairs.data());
        }
        py::dict entry;
        set_item(entry, name, item(data, name));
        if (node.flow) {
            py::object text = inline_text(yaml_, entry, 0);
            if (!text) {
                cannot(construct_name(node), node.start, "cannot take the new entry");
            }
            text = substring(text, 1, text_length(text) - 1); // `{key: value}` without braces
            auto found = std::find_if(places.begin(), places.end(),
                                      [&](const auto &place) { return place.first == after; });
            if (found == places.end()) {
                places.emplace_back(after, std::vector<py::object>{});
                found = std::prev(places.end());
            }
            found->second.push_back(text);
            continue;
        }
        if (after >= 0) {
            insert_after(entries[static_cast<size_t>(after)].lead,
                         entries[static_cast<size_t>(after)].end, entry, id);
            continue;
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (!pairs[i].removed) {
                insert_before(entries[i].lead, entry, i == 0, id);
                break;
            }
        }
    }
    for (const auto &[after, texts] : places) {
        size_t before = 0;
        while (after < 0 && pairs[before].removed) {
            ++before;
        }
        insert_flow(after >= 0 ? &entries[static_cast<size_t>(after)] : nullptr, entries[before],
                    texts, id);
    }
    if (in_place && !reads_alone(node, mark.edits, data)) {
        rewind(mark);
        replace(id, node.value_start, doc_.content_end(id), data, place);
    }
}

void Editor::sequence(int id, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(id);
    const std::vector<YamlChild> &items = doc_.children(id);
    auto list = py::reinterpret_borrow<py::list>(data);
    const size_t old_size = items.size(), new_size = py::len(list);
    auto old_value = [&](size_t i) {
        auto found = anchored_.find(items[i].node);
        return items[i].alias && found != anchored_.end() ? found->second
                                                          : doc_.construct(items[i].node);
    };
    size_t prefix = 0, suffix = 0;
    while (prefix < old_size && prefix < new_size && same_(old_value(prefix), list[prefix])) {
        ++prefix;
    }
    while (suffix + prefix < old_size && suffix + prefix < new_size &&
           same_(old_value(old_size - 1 - suffix), list[new_size - 1 - suffix])) {
        ++suffix;
    }
    const size_t changed = std::min(old_size, new_size) - prefix - suffix;
    const size_t removed_end = old_size - suffix; // items [prefix + changed, removed_end) go
    note(node, node.start);
    const bool structural = old_size != new_size;
    const bool kept = prefix + changed + suffix > 0;
    const Mark mark = this->mark();
    const bool in_place = structural && node.flow && new_size > 0 && kept;
    if (structural && !in_place && (node.flow || place.flow || new_size == 0 || !kept)) {
        replace(id, node.value_start, doc_.content_end(id), data, place);
        return;
    }
    std::vector<FlowEntry> entries(old_size);
    for (size_t i = 0; i < old_size; ++i) {
        entries[i] =
            FlowEntry{node.flow ? items[i].start : dash_of(items[i]), doc_.child_end(items[i])};
    }
    for (size_t i = prefix; i < prefix + changed; ++i) {
        path_.emplace_back(py::int_(i));
        Place inner{place.flow || node.flow, doc_.column_of(entries[i].lead) + 2};
        value(items[i], list[i], inner);
        path_.pop_back();
    }
    for (size_t i = prefix + changed; i < removed_end; ++i) {
        const FlowEntry *next = i + 1 < old_size ? &entries[i + 1] : nullptr;
        const FlowEntry *prev = i > 0 ? &entries[i - 1] : nullptr;
        if (node.flow) {
            remove_flow(entries[i], next, prev, i == 0);
        } else {
            remove(entries[i].lead, entries[i].end, next ? next->lead : -1, prev ? prev->end : -1);
        }
    }
    const size_t before = prefix + changed; // old items before the new ones: [0, before)
    std::vector<py::object> texts;
    for (size_t j = prefix + changed; j < new_size - suffix; ++j) {
        if (node.flow) {
            py::object text = inline_text(yaml_, list[j], 0);
            if (!text) {
                cannot(construct_name(node), node.start, "cannot take the new entry");
            }
            texts.push_back(text);
            continue;
        }
        py::list entry;
        entry.append(list[j]);
        if (before > 0) {
            insert_after(entries[before - 1].lead, entries[before - 1].end, entry);
        } else {
            insert_before(entries[removed_end].lead, entry, true);
        }
    }
    if (!texts.empty()) {
        insert_flow(before > 0 ? &entries[before - 1] : nullptr,
                    entries[std::min(removed_end, old_size - 1)], texts);
    }
    if (in_place && !reads_alone(node, mark.edits, data)) {
        rewind(mark);
        replace(id, node.value_start, doc_.content_end(id), data, place);
    }
}

void Editor::scalar(int id, py::handle data, const Place &place) {
    const YamlNode &node = doc_.node(id);
    note(node, node.start);
    Py_ssize_t begin = node.value_start;
    py::object prefix = properties(node, begin);
    Py_ssize_t end = doc_.content_end(id);
    py::object text;
    py::object header_comment = py::str("");
    if ((node.style == '|' || node.style == '>') && !place.flow) {
        const TextView &chars = doc_.chars();
        Py_ssize_t tail = node.value_start + 1;
        bool keep = false;
        while (tail < doc_.size() && (chars[tail] == '+' || chars[tail] == '-' ||
                                      (chars[tail] >= '0' && chars[tail] <= '9'))) {
            keep = keep || chars[tail] == '+';
            ++tail;
        }
        Py_ssize_t header_end = tail;
        while (header_end < doc_.size() && !doc_.is_break(header_end)) {
            ++header_end;
        }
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
                                 substring(doc_.text(), tail, header_end), doc_.line_end(),
                                 node.style == '>' ? kept_folds(id, indent, data)
                                                   : std::vector<Py_ssize_t>{});
        if (text && keep) {
            end = node.end;
            text = rt::add(text, py::str(doc_.line_end()));
        }
        // Written inline instead, the value keeps the comment after the header.
        const Py_ssize_t comment = comment_from(tail);
        if (!text && comment >= 0) {
            header_comment = substring(doc_.text(), comment, header_end);
        }
    }
    if (!text) {
        const char style = node.style == '\'' || node.style == '"' ? node.style : char(0);
        text = inline_text(yaml_, data, style);
        if (text) {
            text = rt::add(text, header_comment);
        }
    }
    if (!text) {
        cannot(construct_name(node), node.start, "cannot take the new value");
    }
    if (begin == end && begin > 0 && !doc_.is_break(begin - 1) && doc_.chars()[begin - 1] != ' ' &&
        doc_.chars()[begin - 1] != '\t') {
        text = rt::add(py::str(" "), text);
    }
    add(begin, end, rt::add(prefix, text));
}

// The spaces of `data` where the old folded text of node `id` broke its lines, in the stretches
// before the first change and after the last: lines the change does not reach keep their breaks.
std::vector<Py_ssize_t> Editor::kept_folds(int id, long indent, py::handle data) const {
    py::object old = doc_.construct(id);
    if (!is_str(old) || !is_str(data)) {
        return {};
    }
    // The old value again from its lines, with the places where a line break became a space.
    const TextView &chars = doc_.chars();
    const Py_ssize_t end = doc_.content_end(id);
    std::u32string value;
    std::vector<Py_ssize_t> old_folds;
    size_t empty_lines = 0;
    for (Py_ssize_t line = doc_.next_line(doc_.node(id).value_start); line < end;
         line = doc_.next_line(line)) {
        Py_ssize_t at = line;
        while (at < end && at - line < indent && chars[at] == ' ') {
            ++at;
        }
        Py_ssize_t stop = at;
        while (stop < end && !doc_.is_break(stop)) {
            ++stop;
        }
        if (stop == at) {
            ++empty_lines;
            continue;
        }
        if (is_yaml_blank(chars[at])) {
            return {}; // a more-indented line keeps its breaks
        }
        if (!value.empty() && empty_lines == 0) {
            old_folds.push_back(static_cast<Py_ssize_t>(value.size()));
            value += U' ';
        } else {
            value.append(empty_lines, U'\n');
        }
        for (Py_ssize_t i = at; i < stop; ++i) {
            value += static_cast<char32_t>(chars[i]);
        }
        empty_lines = 0;
    }
    TextView before(old), after(data);
    Py_ssize_t size = before.size();
    while (size > 0 && before[size - 1] == '\n') {
        --size;
    }
    if (static_cast<Py_ssize_t>(value.size()) != size) {
        return {};
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (value[static_cast<size_t>(i)] != before[i]) {
            return {};
        }
    }
    const Py_ssize_t old_size = before.size(), new_size = after.size();
    Py_ssize_t prefix = 0, suffix = 0;
    while (prefix < old_size && prefix < new_size && before[prefix] == after[prefix]) {
        ++prefix;
    }
    while (suffix < old_size - prefix && suffix < new_size - prefix &&
           before[old_size - 1 - suffix] == after[new_size - 1 - suffix]) {
        ++suffix;
    }
    std::vector<Py_ssize_t> folds;
    for (Py_ssize_t fold : old_folds) {
        if (fold < prefix) {
            folds.push_back(fold);
        } else if (fold >= old_size - suffix) {
            folds.push_back(fold + new_size - old_size);
        }
    }
    return folds;
}

// The anchor of a node written again before its new text; a tag is dropped with the old value.
py::object Editor::properties(const YamlNode &node, Py_ssize_t &begin) const {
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
        if (at == 0 || !doc_.is_break(at - 1)) {
            break;
        }
        // The line above: skipped whole when it is a comment, else read up to its comment.
        Py_ssize_t end = at - 1;
        if (end > 0 && chars[end] == '\n' && chars[end - 1] == '\r') {
            --end;
        }
        const Py_ssize_t begin = doc_.line_start(end);
        if (doc_.is_comment_line(begin) || doc_.is_blank_line(begin)) {
            at = begin;
            continue;
        }
        at = end;
        for (Py_ssize_t i = begin; i + 1 < end; ++i) {
            if ((chars[i] == ' ' || chars[i] == '\t') && chars[i + 1] == '#') {
                at = i;
                break;
            }
        }
    }
    // A dash counts where it stands alone: `---` starts a document.
    const bool dash = at > 0 && chars[at - 1] == '-' &&
                      (at == 1 || is_yaml_space(chars[at - 2]) || chars[at - 2] == 0xFEFF);
    return at > 0 && (chars[at - 1] == ':' || dash) ? at : -1;
}

Py_ssize_t Editor::dash_of(const YamlChild &item) const {
    const Py_ssize_t after = indicator_before(item.start);
    if (after < 0 || doc_.chars()[after - 1] != '-') {
        cannot("a block sequence", item.start, "has an item whose dash was not found");
    }
    return after - 1;
}

// The node's value gives way to `data`. After a key or a dash, the new text follows it with the
// node's anchor (a tag goes with the old value) and the comment on that line stays there.
void Editor::replace(int id, Py_ssize_t begin, Py_ssize_t end, py::handle data,
                     const Place &place) {
    const YamlNode &node = doc_.node(id);
    note(node, node.start);
    gone_.emplace_back(node.value_start, end);
    const bool block = is_collection(data) && py::len(data) > 0 && !place.flow && !node.flow;
    const Py_ssize_t indicator = indicator_before(node.start);
    py::object text;
    const char style = node.style == '\'' || node.style == '"' ? node.style : char(0);
    if (indicator < 0) {
        py::object prefix = properties(node, begin);
        if (block) {
            text = without_line_end(
                block_text(yaml_, data, begin == 0 ? 0 : place.indent, doc_.line_end()));
            py::object written = text;
            if (begin > 0 && !doc_.is_break(begin - 1)) {
                text = rt::add(py::str(doc_.line_end()), text);
            }
            add(begin, end, rt::add(prefix, text));
            new_block(written, -1, id);
            return;
        } else {
            text = inline_text(yaml_, data, style);
            if (!text) {
                cannot(construct_name(node), node.start, "cannot take the new value");
            }
        }
        add(begin, end, rt::add(prefix, text));
        return;
    }
    const Py_ssize_t properties = properties_end(node);
    const auto [comment, comment_end] =
        key_comment(id, properties > node.start ? properties : indicator, end);
    py::object kept = substring(doc_.text(), comment, comment_end);
    const auto [name, name_end] = anchor_of(node);
    py::object anchor = name < name_end
                            ? rt::add(py::str(" "), substring(doc_.text(), name, name_end))
                            : py::str("");
    if (block) {
        py::object written =
            without_line_end(block_text(yaml_, data, place.indent, doc_.line_end()));
        text = rt::add(rt::add(rt::add(anchor, kept), py::str(doc_.line_end())), written);
        add(indicator, std::max(end, comment_end), text);
        new_block(written, -1, id);
        return;
    } else {
        text = inline_text(yaml_, data, style);
        if (!text) {
            cannot(construct_name(node), node.start, "cannot take the new value");
        }
        text = rt::add(rt::add(anchor, py::str(" ")), text);
        if (comment < comment_end && comment_end <= end) {
            text = rt::add(text, kept); // it stood inside the old value's span
        }
    }
    add(indicator, end, text);
}

// The anchor (`&name`) among the node's properties; empty where it has none.
std::pair<Py_ssize_t, Py_ssize_t> Editor::anchor_of(const YamlNode &node) const {
    const TextView &chars = doc_.chars();
    Py_ssize_t name = node.start;
    while (name < node.value_start &&
           !(chars[name] == '&' && (name == node.start || is_yaml_space(chars[name - 1])))) {
        ++name;
    }
    Py_ssize_t name_end = name;
    while (name_end < node.value_start && !is_yaml_space(chars[name_end])) {
        ++name_end;
    }
    return {name, name_end};
}

// Where the node's anchor and tag end; its start where it has neither.
Py_ssize_t Editor::properties_end(const YamlNode &node) const {
    const TextView &chars = doc_.chars();
    Py_ssize_t end = node.start;
    for (Py_ssize_t at = node.start; at < node.value_start; ++at) {
        if ((chars[at] == '&' || chars[at] == '!') &&
            (at == node.start || is_yaml_space(chars[at - 1]))) {
            while (at < node.value_start && !is_yaml_space(chars[at])) {
                ++at;
            }
            end = at;
        }
    }
    return end;
}

// The comment on the line of the indicator before node `id`, which its new text keeps there:
// after the indicator when the value starts on a later line, after a block scalar's header or a
// flow collection's opening bracket, or after a value that ends on that line (`end`). [begin, end)
// with the blanks before it; empty where there is none.
std::pair<Py_ssize_t, Py_ssize_t> Editor::key_comment(int id, Py_ssize_t indicator,
                                                      Py_ssize_t end) const {
    const YamlNode &node = doc_.node(id);
    const Py_ssize_t next = doc_.next_line(indicator);
    Py_ssize_t from = -1;
    if (node.value_start >= next) {
        from = indicator;
    } else if (node.kind == YamlNode::Kind::Scalar && (node.style == '|' || node.style == '>')) {
        from = node.value_start + 1;
        while (from < end && !is_yaml_space(doc_.chars()[from])) {
            ++from;
        }
    } else if (end < next) {
        from = end;
    } else if (node.flow) {
        from = node.value_start + 1; // after the bracket of a collection over several lines
    }
    const Py_ssize_t comment = from < 0 ? -1 : comment_from(from);
    if (comment < 0) {
        return {end, end};
    }
    Py_ssize_t stop = doc_.next_line(comment);
    while (stop > comment && doc_.is_break(stop - 1)) {
        --stop;
    }
    return {comment, stop};
}

// `at` when only blanks and a comment follow it on its line, the blanks standing between a token
// and the comment; else -1.
Py_ssize_t Editor::comment_from(Py_ssize_t at) const {
    const TextView &chars = doc_.chars();
    Py_ssize_t i = at;
    while (i < doc_.size() && (chars[i] == ' ' || chars[i] == '\t')) {
        ++i;
    }
    const bool separated = i > at || at == doc_.line_start(at);
    return i < doc_.size() && chars[i] == '#' && separated ? at : -1;
}

// Where a mapping's entry starts: its key, or the `?` of an explicit key.
Py_ssize_t Editor::key_lead(const YamlChild &key) const {
    const TextView &chars = doc_.chars();
    Py_ssize_t at = key.start;
    while (at > 0 && (chars[at - 1] == ' ' || chars[at - 1] == '\t')) {
        --at;
    }
    const bool question = at > 0 && chars[at - 1] == '?' &&
                          (at == 1 || is_yaml_space(chars[at - 2]) || chars[at - 2] == 0xFEFF ||
                           chars[at - 2] == '{' || chars[at - 2] == ',' || chars[at - 2] == '[');
    return question && at < key.start ? at - 1 : key.start;
}

// Where a mapping's entry ends: its value, or its key where the value is empty (an empty value's
// mark stands at the next token).
Py_ssize_t Editor::pair_end(const YamlChild &key, const YamlChild &value) const {
    const YamlNode &node = doc_.node(value.node);
    if (!value.alias && node.kind == YamlNode::Kind::Scalar && node.start == node.end) {
        return doc_.child_end(key);
    }
    return doc_.child_end(value);
}

// The comment lines above an entry that go with it: those indented as deep as it, or deeper where
// no entry stands above it in its collection (else those belong to the block above).
Py_ssize_t Editor::lead_start(Py_ssize_t lead, bool first) const {
    const long column = doc_.column_of(lead);
    return std::max(bom_,
                    doc_.comments_above(doc_.line_start(lead), column, first ? LONG_MAX : column));
}

// The comma after a flow entry that ends at `end`, or -1.
Py_ssize_t Editor::comma_after(Py_ssize_t end) const {
    const TextView &chars = doc_.chars();
    while (end < doc_.size() && (chars[end] == ' ' || chars[end] == '\t')) {
        ++end;
    }
    return end < doc_.size() && chars[end] == ',' ? end : -1;
}

// A flow entry goes with its comma: on lines of its own, with them and the comment lines above
// it; else with what separates it from the next entry, or from the entry before.
void Editor::remove_flow(const FlowEntry &entry, const FlowEntry *next, const FlowEntry *prev,
                         bool first) {
    const Py_ssize_t comma = comma_after(entry.end);
    const Py_ssize_t after = comma >= 0 ? comma + 1 : entry.end;
    Py_ssize_t begin = entry.lead, end = after;
    const Py_ssize_t rest = comment_from(after);
    const bool line_ends = rest >= 0 || doc_.is_blank_line(after) || doc_.next_line(after) == after;
    if (doc_.starts_line(entry.lead) && line_ends && doc_.next_line(after) < doc_.size()) {
        begin = lead_start(entry.lead, first);
        end = doc_.next_line(after);
    } else if (next != nullptr) {
        end = next->lead;
    } else if (prev != nullptr && doc_.line_start(prev->end) == doc_.line_start(entry.lead)) {
        begin = prev->end;
    }
    gone_.emplace_back(begin, end);
    add(begin, end, py::str(""));
}

// New flow entries after `after` (or before `before`, the first that stays): on lines of their
// own where the neighbour stands so, else on its line, with commas as the neighbour has them.
void Editor::insert_flow(const FlowEntry *after, const FlowEntry &before,
                         const std::vector<py::object> &texts, int into) {
    const py::str line_end(doc_.line_end());
    const FlowEntry &near = after != nullptr ? *after : before;
    const Py_ssize_t comma = after != nullptr ? comma_after(after->end) : -1;
    const Py_ssize_t past = comma >= 0 ? comma + 1 : near.end;
    const bool own_line =
        doc_.starts_line(near.lead) &&
        (after == nullptr || comment_from(past) >= 0 || doc_.is_blank_line(past)) &&
        doc_.next_line(past) < doc_.size();
    py::object text = py::str("");
    if (!own_line) {
        for (const py::object &entry : texts) {
            text = after != nullptr ? rt::add(rt::add(text, py::str(", ")), entry)
                                    : rt::add(rt::add(text, entry), py::str(", "));
        }
        add(after != nullptr ? after->end : before.lead,
            after != nullptr ? after->end : before.lead, text);
        return;
    }
    py::str pad = spaces(doc_.column_of(near.lead));
    std::vector<Py_ssize_t> offsets;
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool last = after != nullptr && comma < 0 && i + 1 == texts.size();
        text = rt::add(text, pad);
        offsets.push_back(text_length(text));
        text = rt::add(rt::add(text, texts[i]), rt::add(py::str(last ? "" : ","), line_end));
    }
    if (after == nullptr) {
        const Py_ssize_t at = lead_start(before.lead, true);
        add(at, at, text);
    } else {
        if (comma < 0) {
            add(after->end, after->end, py::str(","));
        }
        const Py_ssize_t at = doc_.next_line(past);
        add(at, at, text);
    }
    // Each entry on a row of its own, `key: value` as a mapping of one key.
    for (size_t i = 0; i < texts.size() && into >= 0; ++i) {
        new_block(texts[i], into, -1, offsets[i]);
    }
}

// True when the text of a flow collection, with the edits made to it since `first_edit`, reads
// alone as `data`.
bool Editor::reads_alone(const YamlNode &node, size_t first_edit, py::handle data) const {
    std::vector<Edit> edits(edits_.begin() + static_cast<std::ptrdiff_t>(first_edit), edits_.end());
    for (const Edit &edit : edits) {
        if (edit.begin < node.value_start || edit.end > node.end) {
            return false;
        }
    }
    py::object text = splice(edits, node.value_start, node.end);
    static const Name yaml_error("YAMLError");
    py::object loaded;
    std::optional<py::error_already_set> failed =
        failure_of([&] { loaded = read_back(yaml_, text); });
    if (failed && !failed->matches(attribute(yaml_, yaml_error))) {
        throw *failed;
    }
    return !failed && same_data(loaded, data);
}

// An entry goes with the comment lines directly above it and its line end; one that shares its
// line with what stands before it (`- key: value`) gives its place to the next one.
void Editor::remove(Py_ssize_t lead, Py_ssize_t end, Py_ssize_t next_lead, Py_ssize_t prev_end) {
    if (doc_.starts_line(lead)) {
        const Py_ssize_t begin = lead_start(lead, prev_end < 0);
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

void Editor::insert_after(Py_ssize_t lead, Py_ssize_t end, py::handle entry, int into) {
    const Py_ssize_t at = doc_.next_line(end);
    py::object block = block_text(yaml_, entry, doc_.column_of(lead), doc_.line_end());
    py::object text = block;
    if (at == doc_.size() && (at == 0 || !doc_.is_break(at - 1))) {
        text = rt::add(py::str(doc_.line_end()), text);
    }
    add(at, at, text);
    new_block(block, into, -1);
}

void Editor::insert_before(Py_ssize_t lead, py::handle entry, bool first, int into) {
    const long column = doc_.column_of(lead);
    py::object text = block_text(yaml_, entry, column, doc_.line_end());
    if (doc_.starts_line(lead)) {
        const Py_ssize_t at = lead_start(lead, first);
        add(at, at, text);
    } else {
        // After `- `: the entry's first line continues that row.
        text = rt::add(substring(text, column, text_length(text)), spaces(column));
        add(lead, lead, text);
    }
    new_block(text, into, -1);
}

void Editor::new_block(py::handle block, int into, int replaces, Py_ssize_t offset) {
    const Edit &last = edits_.back();
    blocks_.push_back(NewBlock{edits_.size() - 1,
                               offset >= 0 ? offset : text_length(last.text) - text_length(block),
                               py::reinterpret_borrow<py::object>(block), into, replaces});
}

// The indexes of `edits` in the order they are made: by place, insertions before a removal that
// starts at the same place, else as they were added.
std::vector<size_t> order_of(const std::vector<Edit> &edits) {
    std::vector<size_t> order(edits.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Edit &a = edits[x], &b = edits[y];
        const bool a_inserts = a.begin == a.end, b_inserts = b.begin == b.end;
        return a.begin < b.begin || (a.begin == b.begin && a_inserts && !b_inserts);
    });
    return order;
}

// [begin, end) of the text with `edits`, which lie inside it, made.
py::object Editor::splice(const std::vector<Edit> &edits, Py_ssize_t begin, Py_ssize_t end) const {
    TextWriter out;
    Py_ssize_t done = begin;
    const py::object &text = doc_.text();
    for (size_t index : order_of(edits)) {
        const Edit &edit = edits[index];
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
    out.write(text, done, end);
    return out.finish();
}

// The first place where `loaded` and `data` part, as a path of keys and indexes.
void first_difference(py::handle loaded, py::handle data, std::vector<py::object> &path) {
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

// What the change set holds, and what it is checked against.
struct TextEdit::State {
    State(py::handle yaml_module, const YamlDocument &document, py::handle new_data)
        : yaml(py::reinterpret_borrow<py::object>(yaml_module)), doc(document),
          data(py::reinterpret_borrow<py::object>(new_data)), editor(yaml_module, document) {}

    // A stretch of text(): the document's text from `from` (change -1), or a change's text.
    struct Piece {
        Py_ssize_t at, length;
        long change;
        Py_ssize_t from;
    };
    std::vector<Piece> pieces() const;

    py::object yaml;
    const YamlDocument &doc;
    mutable py::object data; // null: what the document holds, built when first needed
    Editor editor;
    std::vector<Edit> edits_alone; // the edit's own changes, once others added theirs
    bool inserted = false;
};

std::vector<TextEdit::State::Piece> TextEdit::State::pieces() const {
    std::vector<Piece> pieces;
    const std::vector<Edit> &edits = editor.edits();
    Py_ssize_t done = 0, at = 0;
    for (size_t index : order_of(edits)) {
        const Edit &edit = edits[index];
        if (edit.begin < done) {
            done = std::max(done, edit.end); // a removal joining the one before
            continue;
        }
        if (edit.begin > done) {
            pieces.push_back(Piece{at, edit.begin - done, -1, done});
            at += edit.begin - done;
        }
        const Py_ssize_t length = text_length(edit.text);
        pieces.push_back(Piece{at, length, static_cast<long>(index), edit.begin});
        at += length;
        done = std::max(done, edit.end);
    }
    if (doc.size() > done) {
        pieces.push_back(Piece{at, doc.size() - done, -1, done});
    }
    return pieces;
}

TextEdit::TextEdit(py::handle yaml, const YamlDocument &doc, py::handle data)
    : state_(std::make_unique<State>(yaml, doc, data)) {
    // The edit constructs the data of the nodes it compares; the collector would scan them.
    CollectorPause pause;
    state_->editor.edit(data);
}

TextEdit::TextEdit(py::handle yaml, const YamlDocument &doc)
    : state_(std::make_unique<State>(yaml, doc, py::handle())) {}

TextEdit::~TextEdit() = default;

const YamlDocument &TextEdit::document() const {
    return state_->doc;
}

py::handle TextEdit::yaml() const {
    return state_->yaml;
}

bool TextEdit::unchanged() const {
    return state_->editor.edits().empty();
}

const std::vector<Change> &TextEdit::changes() const {
    return state_->editor.edits();
}

std::vector<TextEdit::Block> TextEdit::blocks() const {
    std::vector<Block> blocks;
    const std::vector<State::Piece> pieces = state_->pieces();
    for (const NewBlock &block : state_->editor.blocks()) {
        for (const State::Piece &piece : pieces) {
            if (piece.change == static_cast<long>(block.change)) {
                blocks.push_back(
                    Block{piece.at + block.offset, block.text, block.into, block.replaces});
            }
        }
    }
    return blocks;
}

py::object TextEdit::text() const {
    return state_->editor.splice(state_->editor.edits(), 0, state_->doc.size());
}

Py_ssize_t TextEdit::moved(Py_ssize_t at) const {
    const std::vector<State::Piece> pieces = state_->pieces();
    // The last piece that starts at `at` or before it in the document's text.
    auto after = std::upper_bound(
        pieces.begin(), pieces.end(), at,
        [](Py_ssize_t place, const State::Piece &piece) { return place < piece.from; });
    if (after == pieces.begin()) {
        return at;
    }
    const State::Piece &piece = *std::prev(after);
    return piece.change < 0 ? piece.at + std::min(at - piece.from, piece.length) : piece.at;
}

void TextEdit::insert(std::vector<std::pair<Py_ssize_t, py::object>> insertions) {
    if (insertions.empty()) {
        return;
    }
    std::vector<Edit> &edits = state_->editor.edits();
    if (!state_->inserted) {
        state_->edits_alone = edits;
        state_->inserted = true;
    }
    const std::vector<State::Piece> pieces = state_->pieces();
    // From the last place back, so that the places in a change's text stay where they were.
    std::stable_sort(insertions.begin(), insertions.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &[at, text] : insertions) {
        // Into a change's text where it stands at its ends or inside it; else into the
        // document's text at that place.
        const State::Piece *into = nullptr;
        for (const State::Piece &piece : pieces) {
            if (piece.change >= 0 && piece.length > 0 && piece.at <= at &&
                at <= piece.at + piece.length) {
                into = &piece;
                break;
            }
            if (piece.change < 0 && piece.at <= at && at <= piece.at + piece.length &&
                into == nullptr) {
                into = &piece;
            }
        }
        if (into != nullptr && into->change >= 0) {
            Edit &edit = edits[static_cast<size_t>(into->change)];
            const Py_ssize_t offset = at - into->at;
            edit.text = rt::add(rt::add(substring(edit.text, 0, offset), text),
                                substring(edit.text, offset, text_length(edit.text)));
            continue;
        }
        const Py_ssize_t place = into == nullptr ? 0 : into->from + (at - into->at);
        edits.push_back(Edit{place, place, std::move(text)});
    }
}

py::object TextEdit::checked() const {
    const State &state = *state_;
    const py::object &original = state.doc.text();
    CollectorPause pause;
    py::object result = text();
    if (result.equal(original)) {
        return original;
    }
    static const Name yaml_error("YAMLError");
    auto read = [&](py::handle text, py::object &loaded) {
        std::optional<py::error_already_set> failed =
            failure_of([&] { loaded = read_back(state.yaml, text); });
        if (failed && !failed->matches(attribute(state.yaml, yaml_error))) {
            throw *failed;
        }
        return !failed && same_data(loaded, state.data);
    };
    if (!state.data) {
        // No new data: the text must read as before. Where the document's own construction
        // refuses its data (a node that holds itself), reading it as loading does decides.
        std::optional<py::error_already_set> failed = failure_of([&] {
            state.data =
                state.doc.empty() ? py::object(py::none()) : state.doc.construct(state.doc.root());
        });
        if (failed && !failed->matches(attribute(state.yaml, yaml_error))) {
            throw *failed;
        }
        if (failed) {
            state.data = read_back(state.yaml, original);
        }
    }
    py::object loaded;
    if (read(result, loaded)) {
        return result;
    }
    if (state.inserted) {
        // Which part did not read back: the edit's own changes, or what was added to them.
        py::object alone;
        if (state.edits_alone.empty() ||
            read(state.editor.splice(state.edits_alone, 0, state.doc.size()), alone)) {
            raise(PyExc_ValueError, "cannot annotate the file: the comments would change its data");
        }
        loaded = std::move(alone);
    }
    state.editor.not_read_back(loaded, state.data);
}

py::object edit_yaml_text(py::handle yaml, py::object text, py::handle data) {
    YamlDocument doc(yaml, std::move(text));
    return TextEdit(yaml, doc, data).checked();
}

} // namespace tavrin::yaml
