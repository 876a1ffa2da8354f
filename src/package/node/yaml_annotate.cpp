// Comment lines from the model inserted into a user's YAML file, and nothing else.
#include "package/node/yaml_annotate.h"

#include "package/node/model_fields.h"
#include "runtime/containers.h"
#include "yaml/chars.h"
#include "yaml/document.h"
#include "yaml/edit.h"
#include "yaml/render.h"

#include <algorithm>
#include <memory>
#include <optional>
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

// A node of the text an edit gives: one of the edited document (its places moved by the edit),
// or of a block the edit writes anew, read on its own (its places `shift` on).
struct Ref {
    const YamlDocument *doc = nullptr;
    int id = -1;
    Py_ssize_t shift = -1; // -1: a node of the edited document
    bool valid() const { return doc != nullptr && id >= 0; }
    const YamlNode &node() const { return doc->node(id); }
};

// A mapping's entry: its key, where the key stands in the text, and its value (none for an
// alias).
struct Entry {
    Ref key, value;
    Py_ssize_t key_at;
};

// A block the edit writes anew, read on its own to find its keys.
struct Fragment {
    std::unique_ptr<YamlDocument> doc;
    Py_ssize_t at;
    int into, replaces;
};

class Annotator {
public:
    // `lines`: the text the edit gives (the document's own text where it changes nothing yet).
    Annotator(const CommentContext &ctx, const TextEdit &edit, const YamlDocument &lines);

    Ref root() const;
    void walk(py::handle instance, const Ref &mapping, py::handle old_data);
    void header(py::handle instance);
    // The comment lines to insert, at their places in the text: those at one place together.
    std::vector<std::pair<Py_ssize_t, py::object>> insertions() const;

private:
    void entries(py::handle value, const Ref &node, py::handle old_data);
    void document_field(py::handle instance, py::handle name, py::handle info, const Ref &mapping,
                        py::handle old_data);
    bool is_node(py::handle value) const;
    Ref resolved(Ref ref) const;
    std::vector<Entry> pairs(const Ref &mapping) const;
    std::optional<Entry> key_of(const Ref &mapping, py::handle name) const;
    std::optional<Entry> field_key_of(const Ref &mapping, py::handle name, py::handle info) const;
    Py_ssize_t place(const Ref &ref, Py_ssize_t at) const;
    Py_ssize_t entry_row(const Ref &sequence, const YamlChild &item) const;
    bool opens_row(Py_ssize_t at) const;
    Py_ssize_t own_header_end() const;
    void comment(Py_ssize_t key, py::handle text);
    bool already_there(Py_ssize_t begin, Py_ssize_t end,
                       const std::vector<std::string> &lines) const;
    std::string line_text(Py_ssize_t line) const;

    const CommentContext &ctx_;
    const TextEdit &edit_;
    const YamlDocument &doc_;   // the document edited
    const YamlDocument &lines_; // the text the edit gives, for its lines only
    std::vector<Fragment> fragments_;
    std::vector<Insertion> insertions_;
    py::list missing_; // a marker for what old data lack
};

Annotator::Annotator(const CommentContext &ctx, const TextEdit &edit, const YamlDocument &lines)
    : ctx_(ctx), edit_(edit), doc_(edit.document()), lines_(lines) {
    static const Name yaml_error("YAMLError");
    for (const TextEdit::Block &block : edit.blocks()) {
        if (block.into < 0 && block.replaces == -1) {
            continue; // an item of a list: not annotated in an edit
        }
        std::unique_ptr<YamlDocument> doc;
        std::optional<py::error_already_set> failed =
            failure_of([&] { doc = std::make_unique<YamlDocument>(edit.yaml(), block.text); });
        if (failed && !failed->matches(attribute(edit.yaml(), yaml_error))) {
            throw *failed;
        }
        if (doc && !doc->empty()) {
            fragments_.push_back(Fragment{std::move(doc), block.at, block.into, block.replaces});
        }
    }
}

// The node the edit gives in place of `ref`: the block written for it, or itself.
Ref Annotator::resolved(Ref ref) const {
    if (ref.shift < 0) {
        for (const Fragment &fragment : fragments_) {
            if (fragment.replaces == ref.id) {
                return Ref{fragment.doc.get(), fragment.doc->root(), fragment.at};
            }
        }
    }
    return ref;
}

Ref Annotator::root() const {
    for (const Fragment &fragment : fragments_) {
        if (fragment.replaces == TextEdit::kDocument) {
            return Ref{fragment.doc.get(), fragment.doc->root(), fragment.at};
        }
    }
    return doc_.empty() ? Ref{} : resolved(Ref{&doc_, doc_.root(), -1});
}

Py_ssize_t Annotator::place(const Ref &ref, Py_ssize_t at) const {
    return ref.shift < 0 ? edit_.moved(at) : at + ref.shift;
}

// The entries of a mapping as the edit gives it: its own, then those the edit adds.
std::vector<Entry> Annotator::pairs(const Ref &mapping) const {
    std::vector<Entry> found;
    if (!mapping.valid() || mapping.node().kind != YamlNode::Kind::Mapping) {
        return found;
    }
    const std::vector<YamlChild> &children = mapping.doc->children(mapping.id);
    for (size_t i = 0; i + 1 < children.size(); i += 2) {
        const YamlChild &key = children[i], &value = children[i + 1];
        const YamlNode &key_node = mapping.doc->node(key.node);
        if (key.alias || key_node.kind != YamlNode::Kind::Scalar || key_node.merge) {
            continue;
        }
        found.push_back(
            Entry{Ref{mapping.doc, key.node, mapping.shift},
                  value.alias ? Ref{} : resolved(Ref{mapping.doc, value.node, mapping.shift}),
                  place(mapping, key.start)});
    }
    if (mapping.shift < 0) {
        for (const Fragment &fragment : fragments_) {
            if (fragment.into == mapping.id) {
                for (const Entry &entry :
                     pairs(Ref{fragment.doc.get(), fragment.doc->root(), fragment.at})) {
                    found.push_back(entry);
                }
            }
        }
    }
    return found;
}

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

// The entry of a block or flow mapping whose key reads as `name` (the last, as the loader keeps
// it); none when there is none.
std::optional<Entry> Annotator::key_of(const Ref &mapping, py::handle name) const {
    std::optional<Entry> found;
    for (const Entry &entry : pairs(mapping)) {
        if (same_data(entry.key.doc->construct(entry.key.id), name)) {
            found = entry;
        }
    }
    return found;
}

// The key of field `name` as the user's file spells it: its alias, else its name.
std::optional<Entry> Annotator::field_key_of(const Ref &mapping, py::handle name,
                                             py::handle info) const {
    static const Name alias_attr("alias");
    py::object alias = attribute(info, alias_attr);
    std::optional<Entry> found = alias.is_none() ? std::nullopt : key_of(mapping, alias);
    return found ? found : key_of(mapping, name);
}

// True when only blanks and the "- " of block sequence entries stand between the start of its
// line and `at`: comment lines above that line stand above `at`.
bool Annotator::opens_row(Py_ssize_t at) const {
    const TextView &chars = lines_.chars();
    for (Py_ssize_t i = lines_.line_start(at); i < at; ++i) {
        const Py_UCS4 c = chars[i];
        const bool indicator =
            c == '-' && i + 1 < at && (chars[i + 1] == ' ' || chars[i + 1] == '\t');
        if (c != ' ' && c != '\t' && c != 0xFEFF && !indicator) {
            return false;
        }
    }
    return true;
}

// Where the comment of a block sequence's entry goes: its "-" when the entry starts on that
// row, else the entry itself; -1 for an entry of a flow sequence.
Py_ssize_t Annotator::entry_row(const Ref &sequence, const YamlChild &item) const {
    if (sequence.node().flow) {
        return -1;
    }
    const TextView &chars = lines_.chars();
    const Py_ssize_t start = place(sequence, item.start);
    Py_ssize_t at = start;
    while (at > 0 && (chars[at - 1] == ' ' || chars[at - 1] == '\t')) {
        --at;
    }
    return at > 0 && chars[at - 1] == '-' ? at - 1 : start;
}

std::string Annotator::line_text(Py_ssize_t line) const {
    Py_ssize_t end = line;
    while (end < lines_.size() && !lines_.is_break(end)) {
        ++end;
    }
    Py_ssize_t begin = line;
    while (begin < end && (lines_.chars()[begin] == ' ' || lines_.chars()[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (lines_.chars()[end - 1] == ' ' || lines_.chars()[end - 1] == '\t')) {
        --end;
    }
    return py::str(substring(lines_.text(), begin, end)).cast<std::string>();
}

// True when the comment lines in [begin, end) hold `lines` one after another.
bool Annotator::already_there(Py_ssize_t begin, Py_ssize_t end,
                              const std::vector<std::string> &lines) const {
    std::vector<std::string> present;
    for (Py_ssize_t line = begin; line < end; line = lines_.next_line(line)) {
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
    const long column = lines_.column_of(key);
    const Py_ssize_t line = lines_.line_start(key);
    py::object lines = convert_comment(ctx_, comment_safe(text), py::int_(2), py::int_(0));
    std::vector<std::string> wanted;
    for_each(call_method(lines, split, py::str("\n")), [&](py::handle piece) {
        wanted.push_back(py::str(call_method(piece, strip)).cast<std::string>());
    });
    const Py_ssize_t top = lines_.comments_above(line, 0);
    if (already_there(top, line, wanted)) {
        return;
    }
    Py_ssize_t at = lines_.comments_above(line, column);
    if (at == 0 && lines_.size() > 0 && lines_.chars()[0] == 0xFEFF) {
        at = 1; // the byte-order mark stays first
    }
    bool blank_first = at > 0 && !lines_.is_blank_line(lines_.previous_line(at)) &&
                       !lines_.is_comment_line(lines_.previous_line(at));
    // The file's own header stays first, set apart from what is said of its first key.
    if (at < own_header_end()) {
        at = own_header_end();
        blank_first = true;
    }
    const std::string pad(static_cast<size_t>(column), ' ');
    const py::str end(lines_.line_end());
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
void Annotator::entries(py::handle value, const Ref &node, py::handle old_data) {
    static const Name get_comment("get_comment");
    RecursionGuard guard(" while annotating YAML");
    if (!node.valid()) {
        return;
    }
    const YamlNode &yaml_node = node.node();
    // One entry, its place in the text (-1: none to annotate) and the node holding its value.
    auto document = [&](py::handle entry, py::handle key, Py_ssize_t place, const Ref &entry_node) {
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
        const std::vector<YamlChild> &children = node.doc->children(node.id);
        py::list seen;
        size_t index = 0;
        for_each(value, [&](py::handle entry) {
            const size_t at = index++;
            if (at >= children.size() || children[at].alias ||
                (is_node(entry) && !first_of_its_class(entry, seen))) {
                return;
            }
            document(entry, py::int_(at), entry_row(node, children[at]),
                     resolved(Ref{node.doc, children[at].node, node.shift}));
        });
    } else if (py::isinstance<py::dict>(value) && yaml_node.kind == YamlNode::Kind::Mapping) {
        for_each_item(value, [&](py::handle key, py::handle entry) {
            if (std::optional<Entry> found = key_of(node, key)) {
                document(entry, key, found->key_at, found->value);
            }
        });
    }
}

// The comments of field `name` of `instance`, whose keys are those of `mapping`: the node's
// title and documentation (with the description, when asked) above its key, and what its value
// holds.
void Annotator::document_field(py::handle instance, py::handle name, py::handle info,
                               const Ref &mapping, py::handle old_data) {
    static const Name get_comment("get_comment"), annotation("annotation"),
        discriminator_attr("discriminator");
    const std::optional<Entry> found = field_key_of(mapping, name, info);
    if (!found) {
        return;
    }
    py::object value = field_value(instance, name);
    const Ref &value_node = found->value;
    // Before an edit the key was there already: only what is new gets comments.
    py::object key = found->key.doc->construct(found->key.id);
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
    Py_ssize_t place = found->key_at;
    // A union member's comment stands above its discriminator, as in the dump.
    if (node && is_union_annotation(ctx_.globals, attribute(info, annotation))) {
        py::object discriminator = attribute(info, discriminator_attr);
        const std::optional<Entry> inner =
            discriminator.is_none() ? std::nullopt : key_of(value_node, discriminator);
        if (inner && opens_row(inner->key_at)) {
            place = inner->key_at;
        }
    }
    comment(place, text);
}

void Annotator::walk(py::handle instance, const Ref &mapping, py::handle old_data) {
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
    Py_ssize_t at = lines_.size() > 0 && lines_.chars()[0] == 0xFEFF ? 1 : 0;
    while (at < lines_.size() && lines_.is_comment_line(at)) {
        at = lines_.next_line(at);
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
    const Py_ssize_t start = lines_.size() > 0 && lines_.chars()[0] == 0xFEFF ? 1 : 0;
    Py_ssize_t end = start;
    while (end < lines_.size() && (lines_.is_comment_line(end) || lines_.is_blank_line(end))) {
        end = lines_.next_line(end);
        if (end == lines_.size()) {
            break;
        }
    }
    if (already_there(start, end, wanted)) {
        return;
    }
    py::str joined("");
    const py::str line_end(lines_.line_end());
    for (py::handle piece :
         py::reinterpret_borrow<py::list>(call_method(lines, split, py::str("\n")))) {
        joined = py::str(add(add(joined, piece), line_end));
    }
    const Py_ssize_t at = own_header_end();
    insertions_.push_back(Insertion{at, add(joined, line_end), at > start});
}

std::vector<std::pair<Py_ssize_t, py::object>> Annotator::insertions() const {
    std::vector<Insertion> sorted = insertions_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Insertion &a, const Insertion &b) { return a.at < b.at; });
    std::vector<std::pair<Py_ssize_t, py::object>> joined;
    const py::str blank(lines_.line_end());
    for (const Insertion &insertion : sorted) {
        // Insertions at one place make one block: one empty line before it at most.
        if (joined.empty() || joined.back().first != insertion.at) {
            joined.emplace_back(insertion.at, insertion.blank_first ? blank : py::str(""));
        }
        joined.back().second = add(joined.back().second, insertion.text);
    }
    return joined;
}

} // namespace

py::object annotate_yaml_text(const CommentContext &ctx, py::handle yaml, py::handle instance,
                              py::object text) {
    YamlDocument doc(yaml, text);
    if (doc.empty()) {
        return text;
    }
    TextEdit edit(yaml, doc);
    Annotator annotator(ctx, edit, doc);
    annotator.header(instance);
    annotator.walk(instance, annotator.root(), py::handle());
    edit.insert(annotator.insertions());
    return edit.checked();
}

void annotate_edit(const CommentContext &ctx, py::handle instance, TextEdit &edit,
                   py::handle old_data) {
    const YamlDocument lines(edit.text(), YamlDocument::LinesOnly{});
    Annotator annotator(ctx, edit, lines);
    const Ref root = annotator.root();
    if (root.valid()) {
        annotator.walk(instance, root, old_data);
        edit.insert(annotator.insertions());
    }
}

} // namespace tavrin::package::node
