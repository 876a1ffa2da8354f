// Reading a YAML text with libyaml itself: the events it parses become the document's nodes and
// their data at once, without the Python node and mark objects PyYAML's C composer makes of them
// (three Python-level constructions per node, most of the time of reading a large file).
#include "package/node/libyaml_read.h"

#include "package/node/yaml_read.h"
#include "package/node/yaml_resolve.h"
#include "runtime/runtime.h"

#ifdef TAVRIN_LIBYAML
#include <yaml.h>

#include <string>
#include <unordered_map>
#endif

namespace tavrin::package::node {

using namespace rt;

#ifndef TAVRIN_LIBYAML

std::optional<LibyamlTree> read_with_libyaml(py::handle, py::handle, py::handle) {
    return std::nullopt;
}

#else

namespace {

// Deeper documents go to PyYAML, which gives them the depth errors it always has.
constexpr size_t kDeepest = 100;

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

// The events of one document made into a tree; every method returns false to give the text up.
class Composer {
public:
    Composer(const YamlConstructor &constructor, const Resolution &resolution)
        : constructor_(constructor), resolution_(resolution) {}

    // The events of the document's one node, up to its end.
    bool document(Parser &parser) {
        while (parser.next() && step(parser.event())) {
            if (open_.empty()) {
                return !excessive_aliasing(sizes_[static_cast<size_t>(tree_.root)],
                                           tree_.nodes.size());
            }
        }
        return false;
    }

    LibyamlTree take() { return std::move(tree_); }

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

    int add(const yaml_event_t &event, YamlNode::Kind kind, const yaml_char_t *anchor) {
        const int id = static_cast<int>(tree_.nodes.size());
        YamlNode node;
        node.kind = kind;
        node.start = static_cast<Py_ssize_t>(event.start_mark.index);
        node.end = static_cast<Py_ssize_t>(event.end_mark.index);
        tree_.nodes.push_back(std::move(node));
        tree_.children.emplace_back();
        tree_.data.emplace_back();
        sizes_.push_back(1);
        if (anchor != nullptr &&
            !anchors_.emplace(reinterpret_cast<const char *>(anchor), id).second) {
            return -1; // a duplicate anchor: PyYAML's error
        }
        return id;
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
        if (scalar.tag != nullptr) {
            return false;
        }
        py::object value =
            owned(PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(scalar.value),
                                       static_cast<Py_ssize_t>(scalar.length), "strict"));
        py::object tag;
        if (scalar.plain_implicit != 0) {
            tag = implicit_tag(resolution_.resolvers, resolution_.pyyaml_rules, value);
        }
        const char style = scalar_style(scalar.style);
        py::object data =
            constructor_.scalar_data(tag ? tag : resolution_.scalar_tag, value, style);
        if (!data) {
            return false;
        }
        const int id = add(event, YamlNode::Kind::Scalar, scalar.anchor);
        if (id < 0) {
            return false;
        }
        tree_.nodes[static_cast<size_t>(id)].style = style;
        tree_.data[static_cast<size_t>(id)] = std::move(data);
        return place(id, false, event);
    }

    bool open(const yaml_event_t &event) {
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t *tag =
            mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        const yaml_char_t *anchor =
            mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        if (tag != nullptr || open_.size() >= kDeepest ||
            !constructor_.builds_collection(
                mapping ? resolution_.mapping_tag : resolution_.sequence_tag, mapping)) {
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
        std::uint64_t size = 1;
        for (const YamlChild &child : children) {
            size = add_saturating(size, sizes_[static_cast<size_t>(child.node)]);
        }
        sizes_[static_cast<size_t>(id)] = size;
        auto data_of = [&](const YamlChild &child) {
            return tree_.data[static_cast<size_t>(child.node)].ptr();
        };
        py::object data;
        if (node.kind == YamlNode::Kind::Mapping) {
            data = py::dict();
            // As the loader's construct_mapping sets them: a later duplicate key wins.
            for (size_t i = 0; i + 1 < children.size(); i += 2) {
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

    const YamlConstructor &constructor_;
    const Resolution &resolution_;
    LibyamlTree tree_;
    std::vector<std::uint64_t> sizes_;
    std::vector<int> open_;
    std::unordered_map<std::string, int> anchors_;
};

} // namespace

std::optional<LibyamlTree> read_with_libyaml(py::handle yaml, py::handle loader_class,
                                             py::handle text) {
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
                                YamlConstructor::Mode::Document);
    Composer composer(constructor, *resolution);
    Parser parser(utf8, size);
    if (!parser.next() || parser.type() != YAML_STREAM_START_EVENT || !parser.next()) {
        return std::nullopt;
    }
    if (parser.type() == YAML_STREAM_END_EVENT) {
        return composer.take();
    }
    if (parser.type() != YAML_DOCUMENT_START_EVENT || !composer.document(parser) ||
        !parser.next() || parser.type() != YAML_DOCUMENT_END_EVENT || !parser.next() ||
        parser.type() != YAML_STREAM_END_EVENT) {
        return std::nullopt; // more than one document, or an error further on
    }
    return composer.take();
}

#endif

} // namespace tavrin::package::node
