// ConfigNode._add_comment_in_yaml: the title and documentation of every node-valued field, as
// comment lines above the field's key.
#include "package/node/comments.h"

#include "package/node/members.h"
#include "package/node/model_fields.h"
#include "package/utils_text.h"
#include "runtime/text.h"
#include "yaml/chars.h"

#include <algorithm>
#include <exception>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

py::object add_comment_in_yaml_impl(Frame &f);

// Where the pass puts the comments it places: on the rows of a text, or in a tree for the
// writer.
class CommentTarget {
public:
    virtual ~CommentTarget() = default;
    // The comment lines `lines` above the key or entry at the end of `traces`, then the text
    // stripped at both ends.
    virtual void place(const std::vector<Trace> &traces, py::handle lines) = 0;
    // Runs `method`, an override of _add_comment_in_yaml, on the text so far.
    virtual void run_override(py::handle method, py::handle intent, py::handle trace_list) = 0;
};

bool has_line_feed(py::handle text) {
    TextView view(text);
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        if (view[i] == '\n') {
            return true;
        }
    }
    return false;
}

// The path of keys for traces: the parent keys must be str, the last is taken as format() writes
// it, as when the keys are spelled out in a text.
std::vector<PathStep> key_path(const std::vector<Trace> &traces) {
    std::vector<PathStep> path;
    path.reserve(traces.size());
    for (size_t i = 0; i < traces.size(); ++i) {
        const Trace &trace = traces[i];
        if (trace.item >= 0) {
            path.push_back({std::u32string(), trace.item});
        } else if (i + 1 < traces.size()) {
            require_join_item(trace.key, i);
            path.push_back({code_points(trace.key), -1});
        } else {
            path.push_back({code_points(format(trace.key)), -1});
        }
    }
    return path;
}

// The indent level of a comment at the end of `traces`: one per key above the last. A sequence
// entry adds none, as PyYAML writes a sequence flush with the key that holds it.
Py_ssize_t comment_level(const std::vector<Trace> &traces) {
    Py_ssize_t keys = 0;
    for (const Trace &trace : traces) {
        keys += trace.item < 0 ? 1 : 0;
    }
    return keys - 1;
}

// The comment lines go above each key the traces lead to: flush above a top-level key, after an
// empty line further down (the dump reduces doubled empty lines). With no traces (a root model
// at the top whose value is a node) they go at the top of the content.
class RowsTarget final : public CommentTarget {
public:
    explicit RowsTarget(YamlLines &doc) : doc_(doc) {}

    void place(const std::vector<Trace> &traces, py::handle lines) override {
        if (traces.empty()) {
            doc_.insert_at_top(lines);
        } else {
            // A sequence entry's comment goes above those of the keys on its "-" row.
            for (int row : doc_.find(key_path(traces))) {
                doc_.insert_above(row, lines, traces.size() > 1, traces.back().item >= 0);
            }
        }
        doc_.strip();
    }

    void run_override(py::handle method, py::handle intent, py::handle trace_list) override {
        static const Keywords override_options{"yaml_text", "intent", "base_traces"};
        doc_.replace(call(method, override_options, doc_.text(), intent, trace_list));
    }

private:
    YamlLines &doc_;
};

// An override met on the way: the pass needs the text, which the tree has not.
struct TextNeeded : std::exception {};

// The same placements kept by path, for the writer to make as it writes.
class TreeTarget final : public CommentTarget {
public:
    explicit TreeTarget(CommentTree &tree) : tree_(tree) {}

    void place(const std::vector<Trace> &traces, py::handle lines) override {
        std::vector<CommentStep> path;
        path.reserve(traces.size());
        for (size_t i = 0; i < traces.size(); ++i) {
            const Trace &trace = traces[i];
            if (trace.item >= 0) {
                path.push_back({py::object(), trace.item});
            } else if (i + 1 < traces.size()) {
                require_join_item(trace.key, i);
                path.push_back({trace.key, -1});
            } else {
                path.push_back({format(trace.key), -1});
            }
        }
        tree_.add(path, py::reinterpret_borrow<py::object>(lines), traces.size() > 1,
                  !traces.empty() && traces.back().item >= 0);
    }

    void run_override(py::handle, py::handle, py::handle) override { throw TextNeeded(); }

private:
    CommentTree &tree_;
};

// The key of a dict entry as the JSON dump writes it, or null for a key whose written form is
// not simply its text.
py::object entry_key(py::handle key) {
    if (is_str(key)) {
        return py::reinterpret_borrow<py::object>(key);
    }
    if (py::isinstance<py::int_>(key) && !py::isinstance<py::bool_>(key)) {
        return str_of(key);
    }
    return py::object();
}

// What one pass learns once of each class it meets: whether its own comment pass runs, the comment
// text its get_comment gives, and its fields as the walk reads them. A pass reads each class's
// methods and fields once, so an override is called once per pass rather than once per node.
struct FieldFacts {
    py::object name, info;
    // The key as written, and the discriminator of a union field (null for any other field).
    py::object key, discriminator;
};

struct ClassFacts {
    py::object cls;
    bool root = false;
    bool own_pass = false;
    bool is_node = false;
    std::vector<FieldFacts> fields;
    bool fields_read = false;
    py::object comment; // null until asked for
};

// The comment pass over one node and what it reaches, with the facts of each class it meets and
// the comment lines it made, by text and indent level.
class CommentWalk {
public:
    CommentWalk(const CommentContext &ctx, CommentTarget &doc, py::handle intent)
        : ctx_(ctx), doc_(doc), intent_(intent) {
        static const Name config_node("ConfigNode"),
            convert_text_to_comment("convert_text_to_comment");
        node_class_ = lookup_global(ctx.globals, config_node);
        own_convert_ =
            lookup_global(ctx.globals, convert_text_to_comment).ptr() == ctx.own_convert.ptr();
    }

    void add_comments_to(py::handle node, std::vector<Trace> &traces);

private:
    // Adds a step to the traces for as long as it lives.
    struct Step {
        Step(std::vector<Trace> &traces, Trace step) : traces(traces) {
            traces.push_back(std::move(step));
        }
        ~Step() { traces.pop_back(); }
        std::vector<Trace> &traces;
    };

    ClassFacts &facts_of(py::handle value);
    const std::vector<FieldFacts> &fields_of(ClassFacts &facts);
    bool is_node(py::handle value) { return facts_of(value).is_node; }
    py::object comment_node(py::handle value, std::vector<Trace> &traces);
    void document_entries(py::handle value, std::vector<Trace> &traces);
    void place(const std::vector<Trace> &traces, py::handle comment, const void *source,
               const void *field);

    const CommentContext &ctx_;
    CommentTarget &doc_;
    py::handle intent_;
    py::object node_class_;
    bool own_convert_ = false;
    py::object union_;
    bool union_read_ = false;
    std::unordered_map<PyTypeObject *, ClassFacts> classes_;
    // The comment lines by (class or null, field info or null, level), where the package's
    // own conversion makes them: the same text always gives the same lines.
    std::map<std::tuple<const void *, const void *, Py_ssize_t>, py::object> lines_;
};

ClassFacts &CommentWalk::facts_of(py::handle value) {
    static const Name root_model("__pydantic_root_model__"),
        add_comment_in_yaml("_add_comment_in_yaml");
    PyTypeObject *type = Py_TYPE(value.ptr());
    auto found = classes_.find(type);
    if (found != classes_.end()) {
        return found->second;
    }
    ClassFacts facts;
    facts.cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(type));
    facts.is_node = is_instance(value, node_class_);
    if (facts.is_node) {
        facts.root = truthy(attribute(value, root_model));
        facts.own_pass = is_own_comment_pass(attribute(value, add_comment_in_yaml), value);
    }
    return classes_.emplace(type, std::move(facts)).first->second;
}

const std::vector<FieldFacts> &CommentWalk::fields_of(ClassFacts &facts) {
    static const Name annotation("annotation"), discriminator_attr("discriminator"),
        union_name("Union");
    if (facts.fields_read) {
        return facts.fields;
    }
    for_each_field(facts.cls, [&](py::handle name, py::handle info) {
        FieldFacts field{py::reinterpret_borrow<py::object>(name),
                         py::reinterpret_borrow<py::object>(info),
                         written_key(name, info, ctx_.by_alias), py::object()};
        py::object origin = getattr_or(attribute(info, annotation), "__origin__", py::none());
        if (!union_read_) {
            union_ = lookup_global(ctx_.globals, union_name);
            union_read_ = true;
        }
        if (truthy(compare(origin, union_, Py_EQ))) {
            py::object discriminator = attribute(info, discriminator_attr);
            if (!discriminator.is_none()) {
                field.discriminator = std::move(discriminator);
            }
        }
        facts.fields.push_back(std::move(field));
    });
    facts.fields_read = true;
    return facts.fields;
}

// The comment lines of `comment`, a text made from the comment of class `source` and the
// description in `field` (either may be null), above the key or entry at the end of `traces`.
void CommentWalk::place(const std::vector<Trace> &traces, py::handle comment, const void *source,
                        const void *field) {
    const Py_ssize_t level = comment_level(traces);
    py::object lines;
    if (own_convert_) {
        py::object &made = lines_[{source, field, level}];
        if (!made) {
            made = convert_comment(ctx_, comment_safe(comment), intent_, py::int_(level));
        }
        lines = made;
    } else {
        lines = convert_comment(ctx_, comment_safe(comment), intent_, py::int_(level));
    }
    doc_.place(traces, lines);
}

// Annotates the fields of `value`, a node at `traces`, and gives its class's comment text. An
// override of _add_comment_in_yaml takes the node's place where its traces can be given as keys.
py::object CommentWalk::comment_node(py::handle value, std::vector<Trace> &traces) {
    static const Name add_comment_in_yaml("_add_comment_in_yaml"), get_comment("get_comment");
    ClassFacts &facts = facts_of(value);
    const bool keys_only = std::all_of(traces.begin(), traces.end(),
                                       [](const Trace &trace) { return trace.item < 0; });
    if (facts.own_pass || !keys_only) {
        add_comments_to(value, traces);
    } else {
        py::list trace_list;
        for (const Trace &trace : traces) {
            trace_list.append(trace.key);
        }
        doc_.run_override(attribute(value, add_comment_in_yaml), intent_, trace_list);
    }
    if (!facts.comment) {
        facts.comment = call_method(value, get_comment);
    }
    return facts.comment;
}

// The nodes inside the lists and dicts of `value`, a field's value at `traces`: each dict value
// as a section of its own, as a node-valued field; in a list, the first entry of each class, so
// that the documentation stands once above the entries it explains.
void CommentWalk::document_entries(py::handle value, std::vector<Trace> &traces) {
    RecursionGuard guard(" while adding comments to YAML");
    auto document = [&](py::handle entry, py::list *seen) {
        if (is_node(entry)) {
            if (seen != nullptr && !first_of_its_class(entry, *seen)) {
                return;
            }
            py::object comment = comment_node(entry, traces);
            if (truthy(comment)) {
                place(traces, comment, Py_TYPE(entry.ptr()), nullptr);
            }
        } else {
            document_entries(entry, traces);
        }
    };
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        py::list seen;
        Py_ssize_t index = 0;
        for_each(value, [&](py::handle entry) {
            Step step(traces, {py::object(), index++});
            document(entry, &seen);
        });
    } else if (py::isinstance<py::dict>(value)) {
        for_each_item(value, [&](py::handle key, py::handle entry) {
            py::object written = entry_key(key);
            if (!written) {
                return;
            }
            Step step(traces, {written});
            document(entry, nullptr);
        });
    }
}

void CommentWalk::add_comments_to(py::handle node, std::vector<Trace> &traces) {
    RecursionGuard guard(" while adding comments to YAML");
    // The facts of a class stay where they are while the walk adds others.
    ClassFacts &facts = facts_of(node);
    const bool root = facts.root;
    const std::vector<FieldFacts> &fields = fields_of(facts);
    py::object values = getattr_or(node, "__dict__", py::none());
    for (const FieldFacts &field : fields) {
        const size_t depth = traces.size();
        if (!root) {
            traces.push_back({field.key});
        }
        struct Restore {
            std::vector<Trace> &traces;
            size_t depth;
            ~Restore() { traces.resize(depth); }
        } restore{traces, depth};
        py::object value = field_value(node, values, field.name);
        py::object comment = py::str("");
        const void *comment_source = nullptr;
        if (is_node(value)) {
            comment = comment_node(value, traces);
            comment_source = Py_TYPE(value.ptr());
        } else if (ctx_.describe) {
            document_entries(value, traces);
        }
        comment = field_comment(ctx_, comment, field.info);
        if (!truthy(comment)) {
            continue;
        }
        if (field.discriminator) {
            traces.push_back({written_field_key(value, field.discriminator, ctx_.by_alias)});
        }
        place(traces, comment, comment_source, ctx_.describe ? field.info.ptr() : nullptr);
    }
}

void add_comments_to(const CommentContext &ctx, py::handle node, CommentTarget &doc,
                     py::handle intent, const std::vector<Trace> &base_traces) {
    CommentWalk walk(ctx, doc, intent);
    std::vector<Trace> traces = base_traces;
    walk.add_comments_to(node, traces);
}

py::object add_comment_in_yaml_impl(Frame &f) {
    py::handle self = f[0], yaml_text = f[1], intent = f[2], base_traces = f[3];
    std::vector<Trace> traces;
    if (!base_traces.is_none()) {
        for_each(base_traces, [&](py::handle trace) {
            traces.push_back({py::reinterpret_borrow<py::object>(trace)});
        });
    }
    YamlLines doc(py::reinterpret_borrow<py::object>(yaml_text));
    add_comments(CommentContext{f.globals(), f.closure(0)}, self, doc, intent, traces);
    return doc.text();
}

} // namespace

// `comment` with the field's description below it, unless it holds that text already.
py::object field_comment(const CommentContext &ctx, py::handle comment, py::handle info) {
    static const Name description_attr("description"), contains("__contains__"), strip("strip");
    if (!ctx.describe) {
        return py::reinterpret_borrow<py::object>(comment);
    }
    py::object description = attribute(info, description_attr);
    if (!is_str(description)) {
        return py::reinterpret_borrow<py::object>(comment);
    }
    description = call_method(description, strip);
    if (!truthy(description) || truthy(call_method(comment, contains, description))) {
        return py::reinterpret_borrow<py::object>(comment);
    }
    if (!truthy(comment)) {
        return description;
    }
    return add(add(comment, py::str("\n")), description);
}

bool first_of_its_class(py::handle entry, py::list &seen) {
    py::handle cls = py::type::handle_of(entry);
    if (seen.contains(cls)) {
        return false;
    }
    seen.append(cls);
    return true;
}

bool is_own_comment_pass(py::handle bound, py::handle obj) {
    return is_bound_native(bound, obj, add_comment_in_yaml_impl);
}

py::object convert_comment(const CommentContext &ctx, py::handle text, py::handle indent,
                           py::handle level) {
    static const Name convert_text_to_comment("convert_text_to_comment");
    static const Keywords by_name{"comment_text", "indent", "indent_level"};
    py::object convert = lookup_global(ctx.globals, convert_text_to_comment);
    py::object lines;
    if (convert.ptr() == ctx.own_convert.ptr()) {
        lines = package::convert_text_to_comment(text, indent, level);
    } else {
        lines = call(convert, by_name, text, indent, level);
    }
    require_str_operand(lines);
    return lines;
}

void add_comments(const CommentContext &ctx, py::handle node, YamlLines &doc, py::handle intent,
                  const std::vector<Trace> &base_traces) {
    RowsTarget target(doc);
    add_comments_to(ctx, node, target, intent, base_traces);
}

bool comment_tree(const CommentContext &ctx, py::handle node, py::handle intent,
                  CommentTree &tree) {
    TreeTarget target(tree);
    try {
        add_comments_to(ctx, node, target, intent, {});
    } catch (const TextNeeded &) {
        return false;
    }
    return true;
}

// The root model's documentation as comment lines: "# " before a one-line text as it stands;
// a text of several lines (at any line break YAML knows) is marked line by line, like the field
// comments, so that none of its lines stands in the YAML as data.
py::object header_of(const CommentContext &ctx, py::handle self) {
    static const Name hash_space("# ");
    if (!truthy(node_doc(self))) {
        return py::str("");
    }
    py::object doc = comment_safe(format(node_doc(self)));
    if (!has_line_feed(doc)) {
        return add(hash_space, doc);
    }
    // Header lines stand at the left margin, so the indent width does not matter.
    return convert_comment(ctx, doc, py::int_(0), py::int_(0));
}

py::tuple comment_closure(const ModuleBody &m) {
    return py::make_tuple(m.get("convert_text_to_comment"));
}

py::object add_comment_in_yaml(const ModuleBody &m) {
    return method(m, "_add_comment_in_yaml", add_comment_in_yaml_impl)
        .doc(method_doc(
            {"Add comments to a YAML string based on the fields of the ConfigNode.", "",
             "This method modifies the input YAML text by adding comments for each field of the "
             "ConfigNode.",
             "If a field value is itself a ConfigNode, it is processed recursively. The position "
             "of the comment",
             "in the YAML text is determined by the path to the field in the ConfigNode "
             "hierarchy, also known",
             "as traces. Each field's docstring is used as the content of the comment.", "",
             "Args:", "- yaml_text (str): The YAML text to which comments are to be added.",
             "- intent (int): The number of spaces to use for indentation in the comments.",
             "- base_traces (List[str], optional): List of field names that form the path to the "
             "current",
             "- ConfigNode from the root. Defaults to None, which corresponds to the root of the "
             "ConfigNode.",
             "", "Returns:", "- str: The modified YAML text with added comments."}))
        .param("self")
        .param("yaml_text", m.get("str"))
        .param("intent", m.get("int"))
        .param("base_traces", m.get("List")[m.get("str")], py::none())
        .returns(m.get("str"))
        .closure(comment_closure(m))
        .build();
}

} // namespace tavrin::package::node
