// The comment lines of a commented dump by path, placed on rows or handed to the writer.
#include "yaml/comment_tree.h"

#include "runtime/text.h"

#include <algorithm>

namespace tavrin::yaml {

using namespace rt;

namespace {

using Items = std::vector<std::pair<Py_ssize_t, int>>;

// Binary search over entries kept sorted by index. It returns the first entry whose index is not
// below `index`, so a caller must check both for the end and for an equal index. Inserting at that
// position keeps the vector sorted.
Items::const_iterator find_item(const Items &items, Py_ssize_t index) {
    return std::lower_bound(
        items.begin(), items.end(), index,
        [](const auto &item, Py_ssize_t wanted) { return item.first < wanted; });
}

} // namespace

// Gives the node that `step` leads to from `node`, making it when absent. An item step searches
// the sorted entries. A key step searches the dict, and only when one exists.
int CommentTree::child(int node, const CommentStep &step) {
    if (step.item >= 0) {
        auto found = find_item(nodes_[node].items, step.item);
        if (found != nodes_[node].items.end() && found->first == step.item) {
            return found->second;
        }
    } else if (nodes_[node].keys) {
        py::object index = exact_dict_get(nodes_[node].keys, step.key, py::none());
        if (!index.is_none()) {
            return index.cast<int>();
        }
    }
    // The new node is appended before `parent` is bound by reference. emplace_back may reallocate
    // nodes_, so a reference taken earlier could dangle.
    const int made = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    Node &parent = nodes_[node];
    if (step.item >= 0) {
        parent.items.insert(find_item(parent.items, step.item), {step.item, made});
    } else {
        if (!parent.keys) {
            parent.keys = py::dict();
        }
        set_item(parent.keys, step.key, py::int_(made));
    }
    return made;
}

void CommentTree::add(const std::vector<CommentStep> &path, py::object lines, bool blank_first,
                      bool above_comments) {
    // Node 0 is the root and is made at the first add; root() answers kNone until then.
    if (nodes_.empty()) {
        nodes_.emplace_back();
    }
    // The placement's index records the order of adds; rows_above sorts by it to give lines back
    // in that order.
    const int index = static_cast<int>(placements_.size());
    placements_.push_back({path, std::move(lines), blank_first, above_comments});
    // A path with no steps is kept only in placements_. It reaches the rows through apply and
    // has_top, and no node holds it.
    if (path.empty()) {
        has_top_ = true;
        return;
    }
    int node = 0;
    for (const CommentStep &step : path) {
        node = child(node, step);
    }
    nodes_[node].placements.push_back(index);
}

int CommentTree::key_child(int node, py::handle key) const {
    if (node == kNone || !nodes_[node].keys) {
        return kNone;
    }
    py::object index = exact_dict_get(nodes_[node].keys, key, py::none());
    return index.is_none() ? kNone : index.cast<int>();
}

int CommentTree::item_child(int node, Py_ssize_t index) const {
    if (node == kNone) {
        return kNone;
    }
    auto found = find_item(nodes_[node].items, index);
    return found == nodes_[node].items.end() || found->first != index ? kNone : found->second;
}

void CommentTree::apply(YamlLines &doc) const {
    for (const Placement &placement : placements_) {
        if (placement.path.empty()) {
            doc.insert_at_top(placement.lines);
        } else {
            std::vector<PathStep> path;
            path.reserve(placement.path.size());
            for (const CommentStep &step : placement.path) {
                path.push_back(step.item >= 0 ? PathStep{std::u32string(), step.item}
                                              : PathStep{code_points(step.key), -1});
            }
            for (int row : doc.find(path)) {
                doc.insert_above(row, placement.lines, placement.blank_first,
                                 placement.above_comments);
            }
        }
        doc.strip();
    }
}

void CommentTree::rows_above(const std::vector<int> &nodes, std::vector<CommentRow> &rows) const {
    std::vector<int> order;
    for (int node : nodes) {
        if (node != kNone) {
            order.insert(order.end(), nodes_[node].placements.begin(),
                         nodes_[node].placements.end());
        }
    }
    // Sorting the merged indexes restores add order across nodes. Placements 3 on one node and 1
    // and 5 on another come out as 1, 3, 5.
    std::sort(order.begin(), order.end());
    for (int index : order) {
        const Placement &placement = placements_[index];
        // Lines go at the end by default. With above_comments the position moves back past the run
        // of comment rows already at the end, and an empty row stops that walk.
        auto at = rows.end();
        if (placement.above_comments) {
            while (at != rows.begin() && (at - 1)->comment) {
                --at;
            }
        }
        std::vector<CommentRow> lines;
        if (placement.blank_first) {
            lines.push_back({});
        }
        TextView view(placement.lines);
        // Each piece between '\n's becomes a row that refers to the text by range. "a\nb" gives
        // [0,1) and [2,3); a trailing '\n' leaves a last, empty comment row.
        for (Py_ssize_t start = 0;;) {
            Py_ssize_t stop = start;
            while (stop < view.size() && view[stop] != '\n') {
                ++stop;
            }
            lines.push_back({placement.lines, start, stop, true});
            if (stop >= view.size()) {
                break;
            }
            start = stop + 1;
        }
        rows.insert(at, lines.begin(), lines.end());
    }
}

} // namespace tavrin::yaml
