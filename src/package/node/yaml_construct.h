// Building the data of composed YAML nodes natively, exactly as PyYAML's SafeConstructor does.
#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace py = pybind11;

namespace tavrin::package {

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
    YamlConstructor(py::handle yaml, py::object loader, Mode mode);

    // The data of `root` as loader.construct_document(root) builds it.
    py::object document(py::handle root);
    // The data of `node` as loader.construct_object(node, deep=True) builds it; what was built
    // is kept for later calls, as the loader keeps it.
    py::object object(py::handle node);

private:
    enum class Tag : unsigned char { Str, Null, Bool, Int, Float, Map, Seq, Other };
    struct Built {
        py::object node; // kept alive: flattening a merge drops nodes from their mapping
        py::object data;
    };
    struct Pending {
        py::object node, data; // a native container to fill
        py::object generator;  // or one of the loader's own deferred constructions
    };

    py::object get(PyObject *node);
    py::object native(PyObject *node, Tag tag);
    py::object scalar(PyObject *node, Tag tag) const;
    void fill(PyObject *node, PyObject *data);
    void fill_mapping(PyObject *node, PyObject *data);
    py::object delegate(PyObject *node);
    void record(PyObject *node, const py::object &data);
    void share();
    void take_generators();
    bool hashable(PyObject *key) const;
    Tag tag_of(PyObject *node) const;

    py::object loader_;
    Mode mode_;
    bool native_ = false; // false: every node goes to the loader
    bool tags_[7] = {};   // which of the tags before Other are PyYAML's own here
    py::object scalar_node_, sequence_node_, mapping_node_, hashable_, error_;
    py::object nan_;
    double inf_ = 0;
    std::unordered_map<const PyObject *, Built> built_;
    std::vector<const PyObject *> order_; // built_ in the order it grew, for share()
    size_t shared_ = 0;
    bool delegated_ = false;
    std::unordered_set<const PyObject *> in_progress_; // Deep: the nodes being built
    std::deque<Pending> pending_;                      // Document: what is left to fill
};

} // namespace tavrin::package
