// The comment lines of a commented dump by path, placed on rows or handed to the writer.
#include "yaml/comment_tree.h"

#include "runtime/text.h"

#include <algorithm>

namespace tavrin::yaml {

using namespace rt;

int CommentTree::child(int node, const CommentStep &step) {
    if (step.item >= 0) {
        auto found = nodes_[node].items.find(step.item);
        if (found != nodes_[node].items.end()) {
            return found->second;
        }
    } else {
        py::object index = exact_dict_get(nodes_[node].keys, step.key, py::none());
        if (!index.is_none()) {
            return index.cast<int>();
        }
    }
    const int made = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    if (step.item >= 0) {
        nodes_[node].items.emplace(step.item, made);
    } else {
        nodes_[node].keys[step.key] = py::int_(made);
    }
    return made;
}

void CommentTree::add(const std::vector<CommentStep> &path, py::object lines, bool blank_first,
                      bool above_comments) {
    if (nodes_.empty()) {
        nodes_.emplace_back();
    }
    const int index = static_cast<int>(placements_.size());
    placements_.push_back({path, std::move(lines), blank_first, above_comments});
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
    if (node == kNone || nodes_[node].keys.empty()) {
        return kNone;
    }
    py::object index = exact_dict_get(nodes_[node].keys, key, py::none());
    return index.is_none() ? kNone : index.cast<int>();
}

int CommentTree::item_child(int node, Py_ssize_t index) const {
    if (node == kNone) {
        return kNone;
    }
    auto found = nodes_[node].items.find(index);
    return found == nodes_[node].items.end() ? kNone : found->second;
}

namespace {

std::u32string code_points(py::handle text) {
    TextView view(text);
    std::u32string result;
    result.reserve(static_cast<size_t>(view.size()));
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        result.push_back(view[i]);
    }
    return result;
}

} // namespace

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
    std::sort(order.begin(), order.end());
    for (int index : order) {
        const Placement &placement = placements_[index];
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
