// Building the data of composed YAML nodes natively, exactly as PyYAML's SafeConstructor does.
#pragma once

#include "yaml/read.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace py = pybind11;

namespace tavrin::yaml {

// True when `tag` is "tag:yaml.org,2002:" followed by `suffix`.
bool is_standard_tag(PyObject *tag, std::string_view suffix);

// Strings, nulls, booleans, integers, floats, mappings (merge keys applied) and sequences are
// built natively where the loader's class keeps PyYAML's own constructors for them; any other
// node (timestamps, sets, custom tags, a replaced constructor, a spelling the fast path does not
// read) is handed to the loader's own construct_object, with what was built so far shared, so
// the result is the one the loader alone would give, objects shared and errors alike.
class YamlConstructor {
public:
    enum class Mode {
        Document, // as construct_document: what safe_load gives, cycles built
        Deep,     // as construct_object(node, deep=True): a node inside itself is an error
    };
    // `loader`: the loader that composed the nodes; the constructors of its class apply.
    // `budget`: how much aliasing document() allows.
    YamlConstructor(py::handle yaml, py::object loader, Mode mode,
                    AliasBudget budget = AliasBudget::Answer);

    // The data of `root` as loader.construct_document(root) builds it, refused with
    // yaml.composer.ComposerError where aliases blow it up (yaml_read.h).
    py::object document(py::handle root);
    // The data of `node` as loader.construct_object(node, deep=True) builds it; what was built
    // is kept for later calls, as the loader keeps it.
    py::object object(py::handle node);

    // For nodes read without PyYAML's composer: the data of a scalar tagged `tag` whose text is
    // `value` and whose style is `style` (0 plain, '\'', '"', '|', '>'), as the loader builds it:
    // natively, or by the loader's own constructor on a node made for it. Null for a merge key
    // or `=`, which change the mapping that holds them, and where the constructor fails.
    py::object scalar_data(py::handle tag, py::handle value, char style) const;
    // True where collections tagged `tag` are built natively: mappings, else sequences.
    bool builds_collection(py::handle tag, bool mapping) const;

private:
    enum class Tag : unsigned char { Str, Null, Bool, Int, Float, Map, Seq, Other };
    struct Built {
        py::object node; // kept alive: flattening a merge drops nodes from their mapping
        py::object data;
        int first_child = 0, children = 0; // Document: in children_, the nodes it holds
    };
    struct Pending {
        int at = -1;          // a native container to fill, in built_
        py::object generator; // or one of the loader's own deferred constructions
    };
    // Node to place in built_: open addressing on the node's address.
    class Slots {
    public:
        int find(const PyObject *node) const;
        void insert(const PyObject *node, int at);

    private:
        size_t probe(const PyObject *node) const;
        std::vector<std::pair<const PyObject *, int>> table_;
        size_t used_ = 0;
    };

    py::object get(PyObject *node) { return built_[static_cast<size_t>(slot(node))].data; }
    int slot(PyObject *node);
    int native(PyObject *node, Tag tag);
    py::object scalar(PyObject *node, Tag tag) const;
    py::object scalar_value(py::handle value, Tag tag) const;
    // `at`: the node's place in built_ (Document), whose children are noted there; -1 (Deep).
    void fill(PyObject *node, py::object data, int at);
    void fill_mapping(PyObject *node, const py::object &data, int at);
    int delegate(PyObject *node);
    int record(PyObject *node, const py::object &data);
    void share();
    void take_generators();
    bool hashable(PyObject *key) const;
    Tag tag_of(PyObject *node) const;
    Tag tag_named(PyObject *tag) const;
    void refuse_excessive_aliasing(py::handle root);

    py::object loader_;
    Mode mode_;
    AliasBudget budget_;
    bool native_ = false; // false: every node goes to the loader
    bool tags_[7] = {};   // which of the tags before Other are PyYAML's own here
    py::object scalar_node_, sequence_node_, mapping_node_, hashable_, error_;
    py::object nan_;
    double inf_ = 0;
    py::object yaml_;
    py::object root_;          // Document: the root, whose aliases are counted
    std::vector<Built> built_; // in the order built
    Slots slots_;
    std::vector<int> children_;
    size_t shared_ = 0;
    bool delegated_ = false;
    bool counted_ = false; // Document: the aliases were counted on the composed nodes as they were
    std::unordered_set<const PyObject *> in_progress_; // Deep: the nodes being built
    std::deque<Pending> pending_;                      // Document: what is left to fill
};

} // namespace tavrin::yaml
