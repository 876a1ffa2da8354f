// Reading a YAML text with libyaml itself: the events it parses become the document's nodes and
// their data at once, without the Python node and mark objects PyYAML's C composer makes of them
// (three Python-level constructions per node, most of the time of reading a large file).
#include "yaml/libyaml_read.h"

#include "runtime/runtime.h"
#include "yaml/limits.h"
#include "yaml/read.h"
#include "yaml/resolve.h"

#ifdef TAVRIN_LIBYAML
#include <yaml.h>

#include <cstring>
#include <string>
#include <unordered_map>
#endif

namespace tavrin::yaml {

using namespace rt;

#ifndef TAVRIN_LIBYAML

std::optional<LibyamlTree> read_with_libyaml(py::handle, py::handle, py::handle, AliasBudget) {
    return std::nullopt;
}

void refuse_deep_nesting(py::handle, py::handle) {}

#else

namespace {

// One libyaml parser over a text's UTF-8, and the event it parsed last.
class Parser {
public:
    Parser(const char *utf8, Py_ssize_t size) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_) {
            // The encoding left to libyaml, which takes a byte-order mark as PyYAML's C reader
            // does, given the same UTF-8.
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char *>(utf8),
                                         static_cast<size_t>(size));
        }
    }
    ~Parser() {
        drop();
        if (ready_) {
            yaml_parser_delete(&parser_);
        }
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // The next event; false where the text has an error there.
    bool next() {
        drop();
        held_ = ready_ && yaml_parser_parse(&parser_, &event_) != 0;
        return held_;
    }
    const yaml_event_t &event() const { return event_; }
    yaml_event_type_t type() const { return event_.type; }

private:
    void drop() {
        if (held_) {
            yaml_event_delete(&event_);
            held_ = false;
        }
    }
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool ready_ = false, held_ = false;
};

char scalar_style(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        return '\'';
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        return '"';
    case YAML_LITERAL_SCALAR_STYLE:
        return '|';
    case YAML_FOLDED_SCALAR_STYLE:
        return '>';
    default:
        return 0;
    }
}

// yaml.composer.ComposerError(problem) at `at`, as PyYAML's composer makes them.
py::object composer_error(py::handle yaml, const std::string &problem, const yaml_mark_t &at) {
    static const Name error_name("error"), mark_name("Mark"), composer("composer"),
        composer_error_name("ComposerError");
    py::object mark =
        call(attribute(attribute(yaml, error_name), mark_name), py::str("<unicode string>"),
             py::int_(at.index), py::int_(at.line), py::int_(at.column), py::none(), py::none());
    return call(attribute(attribute(yaml, composer), composer_error_name), py::none(), py::none(),
                py::str(problem), mark);
}

// The error at the collection that `event` starts, one level too deep.
py::object nesting_error(py::handle yaml, const yaml_event_t &event) {
    return composer_error(
        yaml, "found a collection nested more than " + std::to_string(kMaxNesting) + " levels deep",
        event.start_mark);
}

// Follows the events after the last one parsed, `depth` collections deep, only to find nesting
// past kMaxNesting: its error, or null at the end of the stream or at an error of the text,
// which the reader that takes the text over reports.
py::object follow_nesting(py::handle yaml, Parser &parser, size_t depth) {
    while (parser.next() && parser.type() != YAML_STREAM_END_EVENT) {
        const yaml_event_type_t type = parser.type();
        if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
            if (depth >= static_cast<size_t>(kMaxNesting)) {
                return nesting_error(yaml, parser.event());
            }
            ++depth;
        } else if ((type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) &&
                   depth > 0) {
            --depth;
        }
    }
    return py::object();
}

// The events of one document made into a tree; every method returns false to give the text up.
class Composer {
public:
    Composer(py::handle yaml, const YamlConstructor &constructor, const Resolution &resolution,
             AliasBudget budget)
        : yaml_(yaml), constructor_(constructor), resolution_(resolution), budget_(budget) {}

    // The events of the document's one node, up to its end. A text given up on the way is still
    // followed to its end for its nesting.
    bool document(Parser &parser) {
        while (parser.next()) {
            if (!step(parser.event())) {
                if (!refused_) {
                    refused_ = follow_nesting(yaml_, parser, open_.size());
                }
                return false;
            }
            if (open_.empty()) {
                const std::string problem =
                    aliasing_problem(sizes_[static_cast<size_t>(tree_.root)], own_, budget_);
                if (!problem.empty()) {
                    refused_ = composer_error(yaml_, problem, root_mark_);
                    return false;
                }
                return true;
            }
        }
        return false;
    }

    LibyamlTree take() { return std::move(tree_); }
    // The error of nesting too deep or aliasing too much, once document() gave the text up for
    // it; else null.
    const py::object &refused() const { return refused_; }

private:
    bool step(const yaml_event_t &event) {
        switch (event.type) {
        case YAML_ALIAS_EVENT:
            return alias(event);
        case YAML_SCALAR_EVENT:
            return scalar(event);
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            return open(event);
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            return close(event);
        default:
            return false;
        }
    }

    // A node's explicit tag (`!!str` as its full name), built by the rules of its tag; null for
    // none, and for the non-specific `!`, which the composer resolves as if untagged.
    static py::object explicit_tag(const yaml_char_t *tag) {
        const char *name = reinterpret_cast<const char *>(tag);
        if (name == nullptr || std::strcmp(name, "!") == 0) {
            return py::object();
        }
        return owned(
            PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(std::strlen(name)), "strict"));
    }

    int add(const yaml_event_t &event, YamlNode::Kind kind, const yaml_char_t *anchor) {
        const int id = static_cast<int>(tree_.nodes.size());
        YamlNode node;
        node.kind = kind;
        node.start = static_cast<Py_ssize_t>(event.start_mark.index);
        node.end = static_cast<Py_ssize_t>(event.end_mark.index);
        tree_.nodes.push_back(std::move(node));
        tree_.children.emplace_back();
        tree_.data.emplace_back();
        once_.push_back(false);
        sizes_.push_back(kind == YamlNode::Kind::Scalar ? Expansion{} : collection_expansion());
        if (anchor != nullptr &&
            !anchors_.emplace(reinterpret_cast<const char *>(anchor), id).second) {
            return -1; // a duplicate anchor: PyYAML's error
        }
        return id;
    }

    // Whether the next node is a key of the mapping open last.
    bool at_key() const {
        return !open_.empty() &&
               tree_.nodes[static_cast<size_t>(open_.back())].kind == YamlNode::Kind::Mapping &&
               tree_.children[static_cast<size_t>(open_.back())].size() % 2 == 0;
    }

    // The mappings a mapping's merge keys bring in, in the order they stand. Read here only where
    // the mapping holds one merge key, no key is brought twice, each of them a mapping whose own
    // pairs hold no key twice, and a list brings at most one that is not empty: the loader's
    // flatten_mapping decides the rest by the order it takes a list in, by which key objects are
    // the same and by whether a second merge key replaces the first, which its versions do
    // differently. False for those, and where a merge key holds anything but a mapping or a list
    // of mappings (the loader's error).
    bool merged(const std::vector<YamlChild> &children, std::vector<PyObject *> &brought) const {
        auto kind_of = [&](int node) { return tree_.nodes[static_cast<size_t>(node)].kind; };
        auto bring = [&](int node) {
            if (kind_of(node) != YamlNode::Kind::Mapping || !once_[static_cast<size_t>(node)]) {
                return false;
            }
            brought.push_back(tree_.data[static_cast<size_t>(node)].ptr());
            return true;
        };
        size_t merge_keys = 0;
        for (size_t i = 0; i + 1 < children.size(); i += 2) {
            if (!tree_.nodes[static_cast<size_t>(children[i].node)].merge) {
                continue;
            }
            if (++merge_keys > 1) {
                return false;
            }
            const int value = children[i + 1].node;
            if (kind_of(value) != YamlNode::Kind::Sequence) {
                if (!bring(value)) {
                    return false;
                }
                continue;
            }
            size_t filled = 0;
            for (const YamlChild &item : tree_.children[static_cast<size_t>(value)]) {
                if (!bring(item.node)) {
                    return false;
                }
                filled += PyDict_GET_SIZE(brought.back()) > 0 ? 1 : 0;
            }
            if (filled > 1) {
                return false;
            }
        }
        return true;
    }

    // Places a node in the collection that holds it, or makes it the root.
    bool place(int id, bool alias, const yaml_event_t &event) {
        YamlChild child;
        child.node = id;
        child.alias = alias;
        child.start = alias ? static_cast<Py_ssize_t>(event.start_mark.index)
                            : tree_.nodes[static_cast<size_t>(id)].start;
        child.end = alias ? static_cast<Py_ssize_t>(event.end_mark.index)
                          : tree_.nodes[static_cast<size_t>(id)].end;
        if (open_.empty()) {
            tree_.root = id;
            root_mark_ = event.start_mark;
            return true;
        }
        const int holder = open_.back();
        std::vector<YamlChild> &children = tree_.children[static_cast<size_t>(holder)];
        // A key that is a collection is unhashable: PyYAML's error.
        if (tree_.nodes[static_cast<size_t>(holder)].kind == YamlNode::Kind::Mapping &&
            children.size() % 2 == 0 &&
            tree_.nodes[static_cast<size_t>(id)].kind != YamlNode::Kind::Scalar) {
            return false;
        }
        children.push_back(child);
        return true;
    }

    bool alias(const yaml_event_t &event) {
        auto found = anchors_.find(reinterpret_cast<const char *>(event.data.alias.anchor));
        // An undefined alias is an error; one inside what it names, a loop PyYAML builds itself.
        if (found == anchors_.end() ||
            tree_.data[static_cast<size_t>(found->second)].ptr() == nullptr) {
            return false;
        }
        return place(found->second, true, event);
    }

    bool scalar(const yaml_event_t &event) {
        const auto &scalar = event.data.scalar;
        py::object tag = explicit_tag(scalar.tag);
        if (scalar.tag != nullptr && !tag) {
            return false;
        }
        py::object value =
            owned(PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(scalar.value),
                                       static_cast<Py_ssize_t>(scalar.length), "strict"));
        if (!tag && scalar.plain_implicit != 0) {
            tag = implicit_tag(resolution_.resolvers, resolution_.pyyaml_rules, value);
        }
        const char style = scalar_style(scalar.style);
        // A merge key is read where it changes the mapping that holds it: as a key, unanchored.
        // Anywhere else the loader's own error tells what is wrong with it.
        const bool merge = tag && is_standard_tag(tag.ptr(), "merge");
        if (merge && (!at_key() || scalar.anchor != nullptr)) {
            return false;
        }
        py::object data =
            merge ? value
                  : constructor_.scalar_data(tag ? tag : resolution_.scalar_tag, value, style);
        if (!data) {
            return false;
        }
        const int id = add(event, YamlNode::Kind::Scalar, scalar.anchor);
        if (id < 0) {
            return false;
        }
        tree_.nodes[static_cast<size_t>(id)].merge = merge;
        tree_.nodes[static_cast<size_t>(id)].style = style;
        tree_.data[static_cast<size_t>(id)] = std::move(data);
        sizes_[static_cast<size_t>(id)] = scalar_expansion(scalar.length);
        own_ += sizes_[static_cast<size_t>(id)];
        return place(id, false, event);
    }

    bool open(const yaml_event_t &event) {
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t *tag =
            mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        const yaml_char_t *anchor =
            mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        if (open_.size() >= static_cast<size_t>(kMaxNesting)) {
            refused_ = nesting_error(yaml_, event);
            return false;
        }
        py::object named = explicit_tag(tag);
        if ((tag != nullptr && !named) ||
            !constructor_.builds_collection(
                named ? named
                      : py::object(mapping ? resolution_.mapping_tag : resolution_.sequence_tag),
                mapping)) {
            return false;
        }
        const int id =
            add(event, mapping ? YamlNode::Kind::Mapping : YamlNode::Kind::Sequence, anchor);
        if (id < 0) {
            return false;
        }
        tree_.nodes[static_cast<size_t>(id)].flow =
            mapping ? event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                    : event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        own_ += collection_expansion();
        if (!place(id, false, event)) {
            return false;
        }
        open_.push_back(id);
        return true;
    }

    bool close(const yaml_event_t &event) {
        const int id = open_.back();
        open_.pop_back();
        YamlNode &node = tree_.nodes[static_cast<size_t>(id)];
        node.end = static_cast<Py_ssize_t>(event.end_mark.index);
        const std::vector<YamlChild> &children = tree_.children[static_cast<size_t>(id)];
        Expansion size = collection_expansion();
        for (const YamlChild &child : children) {
            size += sizes_[static_cast<size_t>(child.node)];
        }
        sizes_[static_cast<size_t>(id)] = size;
        auto data_of = [&](const YamlChild &child) {
            return tree_.data[static_cast<size_t>(child.node)].ptr();
        };
        py::object data;
        if (node.kind == YamlNode::Kind::Mapping) {
            data = py::dict();
            // What merge keys bring in comes first, then the mapping's own pairs over it.
            std::vector<PyObject *> brought;
            if (!merged(children, brought)) {
                return false;
            }
            Py_ssize_t pairs = 0;
            for (PyObject *mapping : brought) {
                if (PyDict_Update(data.ptr(), mapping) < 0) {
                    throw py::error_already_set();
                }
                pairs += PyDict_GET_SIZE(mapping);
            }
            if (PyDict_GET_SIZE(data.ptr()) != pairs) {
                return false; // a key brought twice
            }
            // As the loader's construct_mapping sets them: a later duplicate key wins.
            for (size_t i = 0; i + 1 < children.size(); i += 2) {
                if (tree_.nodes[static_cast<size_t>(children[i].node)].merge) {
                    continue;
                }
                ++pairs;
                if (PyDict_SetItem(data.ptr(), data_of(children[i]), data_of(children[i + 1])) <
                    0) {
                    // A key a constructor built unhashable: the composer's nodes give the error.
                    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
                        throw py::error_already_set();
                    }
                    PyErr_Clear();
                    return false;
                }
            }
            once_[static_cast<size_t>(id)] = PyDict_GET_SIZE(data.ptr()) == pairs;
        } else {
            data = owned(PyList_New(static_cast<Py_ssize_t>(children.size())));
            for (size_t i = 0; i < children.size(); ++i) {
                PyObject *item = data_of(children[i]);
                Py_INCREF(item);
                PyList_SET_ITEM(data.ptr(), static_cast<Py_ssize_t>(i), item);
            }
        }
        tree_.data[static_cast<size_t>(id)] = std::move(data);
        // Where it stands, last in what holds it, it ends where its end event does.
        if (!open_.empty()) {
            tree_.children[static_cast<size_t>(open_.back())].back().end = node.end;
        }
        return true;
    }

    py::handle yaml_;
    const YamlConstructor &constructor_;
    const Resolution &resolution_;
    AliasBudget budget_;
    LibyamlTree tree_;
    std::vector<Expansion> sizes_; // each node once its aliases are replaced by what they name
    std::vector<bool> once_;       // a mapping whose pairs, merged ones first, hold no key twice
    Expansion own_;                // the nodes themselves
    py::object refused_;
    yaml_mark_t root_mark_{};
    std::vector<int> open_;
    std::unordered_map<std::string, int> anchors_;
};

} // namespace

std::optional<LibyamlTree> read_with_libyaml(py::handle yaml, py::handle loader_class,
                                             py::handle text, AliasBudget budget) {
    if (!PyUnicode_Check(text.ptr())) {
        return std::nullopt;
    }
    std::optional<Resolution> resolution = own_resolution(yaml, loader_class);
    if (!resolution) {
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear(); // a lone surrogate, which PyYAML refuses in its own words
        return std::nullopt;
    }
    // The loader's constructors and values (booleans, infinities) as its class has them.
    YamlConstructor constructor(yaml, call(loader_class, py::str("")),
                                YamlConstructor::Mode::Document, budget);
    Composer composer(yaml, constructor, *resolution, budget);
    Parser parser(utf8, size);
    if (!parser.next() || parser.type() != YAML_STREAM_START_EVENT || !parser.next()) {
        return std::nullopt;
    }
    if (parser.type() == YAML_STREAM_END_EVENT) {
        return composer.take();
    }
    if (parser.type() != YAML_DOCUMENT_START_EVENT) {
        return std::nullopt;
    }
    const bool read = composer.document(parser);
    if (composer.refused()) {
        LibyamlTree refused;
        refused.refused = composer.refused();
        return refused;
    }
    if (!read || !parser.next() || parser.type() != YAML_DOCUMENT_END_EVENT || !parser.next() ||
        parser.type() != YAML_STREAM_END_EVENT) {
        return std::nullopt; // more than one document, or an error further on
    }
    return composer.take();
}

void refuse_deep_nesting(py::handle yaml, py::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
        return;
    }
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear(); // a lone surrogate, which PyYAML refuses in its own words
        return;
    }
    Parser parser(utf8, size);
    if (py::object error = follow_nesting(yaml, parser, 0)) {
        raise_instance(error);
    }
}

#endif

} // namespace tavrin::yaml
