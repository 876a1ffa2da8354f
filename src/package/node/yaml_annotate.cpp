// Comment lines from the model inserted into a user's YAML file, and nothing else.
#include "package/node/yaml_annotate.h"

#include "package/node/model_fields.h"
#include "runtime/containers.h"
#include "yaml/chars.h"
#include "yaml/document.h"
#include "yaml/render.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

struct Insertion {
    Py_ssize_t at;
    py::object text;
    bool blank_first; // an empty line before, unless another insertion stands there already
};

class Annotator {
public:
    Annotator(const CommentContext &ctx, const YamlDocument &doc) : ctx_(ctx), doc_(doc) {}

    void walk(py::handle instance, int mapping, py::handle old_data);
    void header(py::handle instance);
    py::object apply() const;

private:
    void entries(py::handle value, int node, py::handle old_data);
    void document_field(py::handle instance, py::handle name, py::handle info, int mapping,
                        py::handle old_data);
    bool is_node(py::handle value) const;
    int key_of(int mapping, py::handle name) const;
    int field_key_of(int mapping, py::handle name, py::handle info) const;
    Py_ssize_t entry_row(int sequence, const YamlChild &item) const;
    bool opens_row(Py_ssize_t at) const;
    Py_ssize_t own_header_end() const;
    void comment(Py_ssize_t key, py::handle text);
    bool already_there(Py_ssize_t begin, Py_ssize_t end,
                       const std::vector<std::string> &lines) const;
    std::string line_text(Py_ssize_t line) const;

    const CommentContext &ctx_;
    const YamlDocument &doc_;
    std::vector<Insertion> insertions_;
    py::list missing_; // a marker for what old data lack
};

// What `old_data` (a dict or list from before an edit, or no handle outside an edit) held at
// `key`, or `missing` when it held nothing there.
py::object before_at(py::handle old_data, py::handle key, py::handle missing) {
    if (is_exact_dict(old_data)) {
        return exact_dict_get(old_data, key, missing);
    }
    if (py::isinstance<py::list>(old_data) && py::isinstance<py::int_>(key)) {
        const Py_ssize_t index = key.cast<Py_ssize_t>();
        py::list list = py::reinterpret_borrow<py::list>(old_data);
        if (index >= 0 && index < static_cast<Py_ssize_t>(list.size())) {
            return list[static_cast<size_t>(index)];
        }
    }
    return py::reinterpret_borrow<py::object>(missing);
}

bool Annotator::is_node(py::handle value) const {
    static const Name config_node("ConfigNode");
    return is_instance(value, lookup_global(ctx_.globals, config_node));
}

// The child of a block or flow mapping whose key reads as `name` (the last, as the loader keeps
// it); -1 when there is none.
int Annotator::key_of(int mapping, py::handle name) const {
    if (mapping < 0 || doc_.node(mapping).kind != YamlNode::Kind::Mapping) {
        return -1;
    }
    const std::vector<YamlChild> &children = doc_.children(mapping);
    int found = -1;
    for (size_t i = 0; i + 1 < children.size(); i += 2) {
        const YamlNode &key = doc_.node(children[i].node);
        if (!children[i].alias && key.kind == YamlNode::Kind::Scalar && !key.merge &&
            same_data(doc_.construct(children[i].node), name)) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

// The key of field `name` as the user's file spells it: its alias, else its name.
int Annotator::field_key_of(int mapping, py::handle name, py::handle info) const {
    static const Name alias_attr("alias");
    py::object alias = attribute(info, alias_attr);
    const int at = alias.is_none() ? -1 : key_of(mapping, alias);
    return at >= 0 ? at : key_of(mapping, name);
}

// True when only blanks and the "- " of block sequence entries stand between the start of its
// line and `at`: comment lines above that line stand above `at`.
bool Annotator::opens_row(Py_ssize_t at) const {
    for (Py_ssize_t i = doc_.line_start(at); i < at; ++i) {
        const Py_UCS4 c = doc_.chars()[i];
        const bool indicator =
            c == '-' && i + 1 < at && (doc_.chars()[i + 1] == ' ' || doc_.chars()[i + 1] == '\t');
        if (c != ' ' && c != '\t' && c != 0xFEFF && !indicator) {
            return false;
        }
    }
    return true;
}

// Where the comment of a block sequence's entry goes: its "-" when the entry starts on that
// row, else the entry itself; -1 for an entry of a flow sequence.
Py_ssize_t Annotator::entry_row(int sequence, const YamlChild &item) const {
    if (doc_.node(sequence).flow) {
        return -1;
    }
    Py_ssize_t at = item.start;
    while (at > 0 && (doc_.chars()[at - 1] == ' ' || doc_.chars()[at - 1] == '\t')) {
        --at;
    }
    return at > 0 && doc_.chars()[at - 1] == '-' ? at - 1 : item.start;
}

std::string Annotator::line_text(Py_ssize_t line) const {
    Py_ssize_t end = line;
    while (end < doc_.size() && !doc_.is_break(end)) {
        ++end;
    }
    Py_ssize_t begin = line;
    while (begin < end && (doc_.chars()[begin] == ' ' || doc_.chars()[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (doc_.chars()[end - 1] == ' ' || doc_.chars()[end - 1] == '\t')) {
        --end;
    }
    return py::str(substring(doc_.text(), begin, end)).cast<std::string>();
}

// True when the comment lines in [begin, end) hold `lines` one after another.
bool Annotator::already_there(Py_ssize_t begin, Py_ssize_t end,
                              const std::vector<std::string> &lines) const {
    std::vector<std::string> present;
    for (Py_ssize_t line = begin; line < end; line = doc_.next_line(line)) {
        present.push_back(line_text(line));
    }
    return std::search(present.begin(), present.end(), lines.begin(), lines.end()) != present.end();
}

// The comment lines of `text` above the row that `key` opens, at the column of `key`, above the
// comment lines already there; after an empty line, as the dump writes them, unless they follow
// a comment or an empty line.
void Annotator::comment(Py_ssize_t key, py::handle text) {
    static const Name split("split"), strip("strip");
    if (key < 0 || !opens_row(key)) {
        return; // a key after `? ` or inside a flow collection: no row of its own
    }
    const long column = doc_.column_of(key);
    const Py_ssize_t line = doc_.line_start(key);
    py::object lines = convert_comment(ctx_, comment_safe(text), py::int_(2), py::int_(0));
    std::vector<std::string> wanted;
    for_each(call_method(lines, split, py::str("\n")), [&](py::handle piece) {
        wanted.push_back(py::str(call_method(piece, strip)).cast<std::string>());
    });
    const Py_ssize_t top = doc_.comments_above(line, 0);
    if (already_there(top, line, wanted)) {
        return;
    }
    Py_ssize_t at = doc_.comments_above(line, column);
    if (at == 0 && doc_.size() > 0 && doc_.chars()[0] == 0xFEFF) {
        at = 1; // the byte-order mark stays first
    }
    bool blank_first = at > 0 && !doc_.is_blank_line(doc_.previous_line(at)) &&
                       !doc_.is_comment_line(doc_.previous_line(at));
    // The file's own header stays first, set apart from what is said of its first key.
    if (at < own_header_end()) {
        at = own_header_end();
        blank_first = true;
    }
    const std::string pad(static_cast<size_t>(column), ' ');
    const py::str end(doc_.line_end());
    py::str joined("");
    for (py::handle piece :
         py::reinterpret_borrow<py::list>(call_method(lines, split, py::str("\n")))) {
        joined = py::str(add(add(add(joined, py::str(pad)), piece), end));
    }
    insertions_.push_back(Insertion{at, joined, blank_first});
}

// The nodes inside `value`, a list or dict that the node `node` of the text holds: each dict
// value documented at its key, as a node-valued field; in a block list, the first entry of each
// class, above its "-" row.
void Annotator::entries(py::handle value, int node, py::handle old_data) {
    static const Name get_comment("get_comment");
    RecursionGuard guard(" while annotating YAML");
    if (node < 0) {
        return;
    }
    const YamlNode &yaml_node = doc_.node(node);
    const std::vector<YamlChild> &children = doc_.children(node);
    // One entry, its place in the text (-1: none to annotate) and the node holding its value.
    auto document = [&](py::handle entry, py::handle key, Py_ssize_t place, int entry_node) {
        py::object before = old_data ? before_at(old_data, key, missing_) : py::object(missing_);
        const bool is_new = before.is(missing_);
        py::handle inner_old = !old_data || is_new ? py::handle() : py::handle(before);
        if (!is_node(entry)) {
            entries(entry, entry_node, inner_old);
            return;
        }
        // The entry's comment stands above the comments of the keys on its row.
        if (is_new) {
            py::object text = call_method(entry, get_comment);
            if (truthy(text)) {
                comment(place, text);
            }
        }
        walk(entry, entry_node, inner_old);
    };
    if ((py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) &&
        yaml_node.kind == YamlNode::Kind::Sequence) {
        py::list seen;
        size_t index = 0;
        for_each(value, [&](py::handle entry) {
            const size_t at = index++;
            if (at >= children.size() || children[at].alias ||
                (is_node(entry) && !first_of_its_class(entry, seen))) {
                return;
            }
            document(entry, py::int_(at), entry_row(node, children[at]), children[at].node);
        });
    } else if (py::isinstance<py::dict>(value) && yaml_node.kind == YamlNode::Kind::Mapping) {
        for_each_item(value, [&](py::handle key, py::handle entry) {
            const int at = key_of(node, key);
            if (at < 0) {
                return;
            }
            const YamlChild &key_child = children[static_cast<size_t>(at)];
            const YamlChild &value_child = children[static_cast<size_t>(at) + 1];
            document(entry, key, key_child.start, value_child.alias ? -1 : value_child.node);
        });
    }
}

// The comments of field `name` of `instance`, whose keys are those of `mapping`: the node's
// title and documentation (with the description, when asked) above its key, and what its value
// holds.
void Annotator::document_field(py::handle instance, py::handle name, py::handle info, int mapping,
                               py::handle old_data) {
    static const Name get_comment("get_comment"), annotation("annotation"),
        discriminator_attr("discriminator");
    const int at = field_key_of(mapping, name, info);
    if (at < 0) {
        return;
    }
    py::object value = field_value(instance, name);
    const std::vector<YamlChild> &children = doc_.children(mapping);
    const YamlChild &key_child = children[static_cast<size_t>(at)];
    const YamlChild &value_child = children[static_cast<size_t>(at) + 1];
    const int value_node = value_child.alias ? -1 : value_child.node;
    // Before an edit the key was there already: only what is new gets comments.
    py::object key = doc_.construct(key_child.node);
    py::object before = old_data ? before_at(old_data, key, missing_) : py::object(missing_);
    const bool is_new = before.is(missing_);
    py::handle inner_old = !old_data || is_new ? py::handle() : py::handle(before);
    const bool node = is_node(value);
    py::object text = py::str("");
    if (node) {
        walk(value, value_node, inner_old);
        text = call_method(value, get_comment);
    } else if (ctx_.describe) {
        entries(value, value_node, inner_old);
    }
    if (!is_new) {
        return;
    }
    text = field_comment(ctx_, text, info);
    if (!truthy(text)) {
        return;
    }
    Py_ssize_t place = key_child.start;
    // A union member's comment stands above its discriminator, as in the dump.
    if (node && is_union_annotation(ctx_.globals, attribute(info, annotation))) {
        py::object discriminator = attribute(info, discriminator_attr);
        const int inner = discriminator.is_none() ? -1 : key_of(value_node, discriminator);
        const Py_ssize_t there =
            inner < 0 ? -1 : doc_.children(value_node)[static_cast<size_t>(inner)].start;
        if (there >= 0 && opens_row(there)) {
            place = there;
        }
    }
    comment(place, text);
}

void Annotator::walk(py::handle instance, int mapping, py::handle old_data) {
    static const Name root_model("__pydantic_root_model__");
    RecursionGuard guard(" while annotating YAML");
    if (truthy(attribute(instance, root_model))) {
        py::object value = attribute(instance, py::str("root"));
        if (is_node(value)) {
            walk(value, mapping, old_data);
        } else if (ctx_.describe) {
            entries(value, mapping, old_data);
        }
        return;
    }
    for_each_field(py::type::handle_of(instance), [&](py::handle name, py::handle info) {
        document_field(instance, name, info, mapping, old_data);
    });
}

// The end of the comment lines that open the file: the user's own header.
Py_ssize_t Annotator::own_header_end() const {
    Py_ssize_t at = doc_.size() > 0 && doc_.chars()[0] == 0xFEFF ? 1 : 0;
    while (at < doc_.size() && doc_.is_comment_line(at)) {
        at = doc_.next_line(at);
    }
    return at;
}

// The root model's documentation at the top of the file, then an empty line; below the file's
// own header, after an empty line, where it has one.
void Annotator::header(py::handle instance) {
    static const Name split("split"), strip("strip");
    py::object lines = header_of(ctx_, instance);
    if (!truthy(lines)) {
        return;
    }
    std::vector<std::string> wanted;
    for_each(call_method(lines, split, py::str("\n")), [&](py::handle piece) {
        wanted.push_back(py::str(call_method(piece, strip)).cast<std::string>());
    });
    const Py_ssize_t start = doc_.size() > 0 && doc_.chars()[0] == 0xFEFF ? 1 : 0;
    Py_ssize_t end = start;
    while (end < doc_.size() && (doc_.is_comment_line(end) || doc_.is_blank_line(end))) {
        end = doc_.next_line(end);
        if (end == doc_.size()) {
            break;
        }
    }
    if (already_there(start, end, wanted)) {
        return;
    }
    py::str joined("");
    const py::str line_end(doc_.line_end());
    for (py::handle piece :
         py::reinterpret_borrow<py::list>(call_method(lines, split, py::str("\n")))) {
        joined = py::str(add(add(joined, piece), line_end));
    }
    const Py_ssize_t at = own_header_end();
    insertions_.push_back(Insertion{at, add(joined, line_end), at > start});
}

py::object Annotator::apply() const {
    if (insertions_.empty()) {
        return doc_.text();
    }
    std::vector<Insertion> sorted = insertions_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Insertion &a, const Insertion &b) { return a.at < b.at; });
    TextWriter out;
    const py::str blank(doc_.line_end());
    Py_ssize_t done = 0;
    bool first = true;
    for (const Insertion &insertion : sorted) {
        // Insertions at one place make one block: one empty line before it at most.
        const bool opens_block = first || insertion.at != done;
        out.write(doc_.text(), done, insertion.at);
        if (insertion.blank_first && opens_block) {
            out.write(blank);
        }
        out.write(insertion.text);
        done = insertion.at;
        first = false;
    }
    out.write(doc_.text(), done, doc_.size());
    return out.finish();
}

} // namespace

py::object annotate_yaml_text(const CommentContext &ctx, py::handle yaml, py::handle instance,
                              py::object text, py::handle old_data) {
    YamlDocument doc(yaml, text);
    if (doc.empty()) {
        return text;
    }
    Annotator annotator(ctx, doc);
    if (!old_data) {
        annotator.header(instance);
    }
    annotator.walk(instance, doc.root(), old_data);
    py::object result = annotator.apply();
    if (!result.is(text) && !same_data(read_back(yaml, result), read_back(yaml, text))) {
        raise(PyExc_ValueError, "cannot annotate the file: the comments would change its data");
    }
    return result;
}

} // namespace tavrin::package::node
