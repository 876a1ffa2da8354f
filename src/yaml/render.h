// The text of new values for a YAML file: as the package's writer writes them, or in a scalar's
// own style, each checked to read back as the value.
#pragma once

#include "runtime/runtime.h"

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin::yaml {

// True when `a` and `b` are the same data as YAML reads it: the same types (a boolean is not an
// integer, an integer not a float), equal values, NaN equal to NaN, mappings in any order.
bool same_data(py::handle a, py::handle b);

// same_data, with the answer for each pair of containers remembered: for a walk that compares a
// tree and then its parts again. The data compared must stay alive and unchanged meanwhile.
class SameData {
public:
    bool operator()(py::handle a, py::handle b);

private:
    using Key = std::pair<const PyObject *, const PyObject *>;
    struct KeyHash {
        size_t operator()(const Key &key) const {
            return std::hash<const void *>()(key.first) * 31 +
                   std::hash<const void *>()(key.second);
        }
    };
    std::unordered_map<Key, bool, KeyHash> memo_;
};

// `yaml.safe_load(text)` as the package loads files: the one place where an edit reads its
// result back.
py::object read_back(py::handle yaml, py::handle text);

// `value` as YAML text that stands in any context, flow collections included: a scalar in
// `style` (0 plain, '\'' or '"') where it reads back so, else as the writer chooses; a
// collection in flow style. Null when nothing reads back as `value`.
py::object inline_text(py::handle yaml, py::handle value, char style);

// A str as a block scalar (`|` or `>`) with its content lines indented by `indent` spaces and
// joined by `line_end`, without a final line break; `header_tail` follows the indicators on the
// first line (a comment kept). A folded one breaks its lines at the spaces `folds` name (indexes
// into `value`, ascending) where a break reads back as that space. Null when the text cannot be
// written so and read back.
py::object block_scalar_text(py::handle yaml, py::handle value, char style, long indent,
                             py::handle header_tail, const char *line_end,
                             const std::vector<Py_ssize_t> &folds = {});

// `value` as the writer's block YAML, each line indented by `indent` spaces (empty lines stay
// empty) and ended with `line_end`; a long string stays on its line, as inline_text writes it.
py::object block_text(py::handle yaml, py::handle value, long indent, const char *line_end);

} // namespace tavrin::yaml
