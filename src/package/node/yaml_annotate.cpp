// Comment lines from the model inserted into a user's YAML file, and nothing else.
#include "package/node/yaml_annotate.h"

#include "package/node/model_fields.h"
#include "package/node/yaml_chars.h"
#include "package/node/yaml_document.h"
#include "package/node/yaml_render.h"
#include "runtime/containers.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin::package::node {

using namespace rt;

namespace {

struct Insertion {
    Py_ssize_t at;
    py::object text;
};

class Annotator {
public:
    Annotator(const CommentContext &ctx, const YamlDocument &doc) : ctx_(ctx), doc_(doc) {}

    void walk(py::handle instance, int mapping, py::handle old_data, int level);
    void header(py::handle instance);
    py::object apply() const;

private:
    int key_of(int mapping, py::handle name) const;
    void comment(Py_ssize_t key, py::handle text, int level);
    bool already_there(Py_ssize_t begin, Py_ssize_t end,
                       const std::vector<std::string> &lines) const;
    std::string line_text(Py_ssize_t line) const;

    const CommentContext &ctx_;
    const YamlDocument &doc_;
    std::vector<Insertion> insertions_;
};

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

// The comment lines of `text` above the key that starts at `key`, at its column; nested ones
// after an empty line, as the dump writes them.
void Annotator::comment(Py_ssize_t key, py::handle text, int level) {
    static const Name split("split"), strip("strip");
    const long column = doc_.column_of(key);
    const Py_ssize_t line = doc_.line_start(key);
    if (!doc_.starts_line(key)) {
        return; // a key after `- ` or `? `: no line of its own to put comments above
    }
    py::object lines = convert_comment(ctx_, comment_safe(text), py::int_(2), py::int_(0));
    std::vector<std::string> wanted;
    for_each(call_method(lines, split, py::str("\n")), [&](py::handle piece) {
        wanted.push_back(py::str(call_method(piece, strip)).cast<std::string>());
    });
    const Py_ssize_t top = doc_.comments_above(line, 0);
    if (already_there(top, line, wanted)) {
        return;
    }
    const Py_ssize_t at = doc_.comments_above(line, column);
    const std::string pad(static_cast<size_t>(column), ' ');
    const std::string end = doc_.line_end();
    std::string out;
    (void)level;
    if (at > 0 && !doc_.is_blank_line(doc_.previous_line(at))) {
        out += end;
    }
    py::list pieces = call_method(lines, split, py::str("\n"));
    py::str joined("");
    for (py::handle piece : pieces) {
        joined = py::str(add(add(add(joined, py::str(pad)), piece), py::str(end)));
    }
    insertions_.push_back(Insertion{at, add(py::str(out), joined)});
}

void Annotator::walk(py::handle instance, int mapping, py::handle old_data, int level) {
    static const Name root_model("__pydantic_root_model__"), config_node("ConfigNode"),
        get_comment("get_comment"), annotation("annotation"), discriminator_attr("discriminator"),
        alias_attr("alias");
    RecursionGuard guard(" while annotating YAML");
    if (truthy(attribute(instance, root_model))) {
        py::object value = attribute(instance, py::str("root"));
        if (is_instance(value, lookup_global(ctx_.globals, config_node))) {
            walk(value, mapping, old_data, level);
        }
        return;
    }
    py::list missing;
    for_each_field(py::type::handle_of(instance), [&](py::handle name, py::handle info) {
        py::object value = attribute(instance, name);
        if (!is_instance(value, lookup_global(ctx_.globals, config_node))) {
            return;
        }
        py::object alias = attribute(info, alias_attr);
        py::object key = alias.is_none() ? py::reinterpret_borrow<py::object>(name) : alias;
        const int at = key_of(mapping, key);
        if (at < 0) {
            return;
        }
        const std::vector<YamlChild> &children = doc_.children(mapping);
        const YamlChild &key_child = children[static_cast<size_t>(at)];
        const YamlChild &value_child = children[static_cast<size_t>(at) + 1];
        const int value_node = value_child.alias ? -1 : value_child.node;
        // Before an edit the key was there already: only what is new gets comments.
        py::object before;
        bool is_new = true;
        if (old_data) {
            before = is_exact_dict(old_data) ? exact_dict_get(old_data, key, missing)
                                             : py::object(missing);
            is_new = before.is(missing);
        }
        py::handle inner_old = !old_data || is_new ? py::handle() : py::handle(before);
        walk(value, value_node, inner_old, level + 1);
        if (!is_new) {
            return;
        }
        py::object text = call_method(value, get_comment);
        if (!truthy(text)) {
            return;
        }
        Py_ssize_t place = key_child.start;
        int place_level = level;
        // A union member's comment stands above its discriminator, as in the dump.
        if (is_union_annotation(ctx_.globals, attribute(info, annotation))) {
            py::object discriminator = attribute(info, discriminator_attr);
            const int inner = discriminator.is_none() ? -1 : key_of(value_node, discriminator);
            const Py_ssize_t there =
                inner < 0 ? -1 : doc_.children(value_node)[static_cast<size_t>(inner)].start;
            if (there >= 0 && doc_.starts_line(there)) {
                place = there;
                place_level = level + 1;
            }
        }
        comment(place, text, place_level);
    });
}

// The root model's documentation at the top of the file, above everything, then an empty line.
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
    insertions_.push_back(Insertion{start, add(joined, line_end)});
}

py::object Annotator::apply() const {
    if (insertions_.empty()) {
        return doc_.text();
    }
    std::vector<Insertion> sorted = insertions_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Insertion &a, const Insertion &b) { return a.at < b.at; });
    TextWriter out;
    Py_ssize_t done = 0;
    for (const Insertion &insertion : sorted) {
        out.write(doc_.text(), done, insertion.at);
        out.write(insertion.text);
        done = insertion.at;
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
    annotator.walk(instance, doc.root(), old_data, 0);
    py::object result = annotator.apply();
    if (!result.is(text) && !same_data(read_back(yaml, result), read_back(yaml, text))) {
        raise(PyExc_ValueError, "cannot annotate the file: the comments would change its data");
    }
    return result;
}

} // namespace tavrin::package::node
