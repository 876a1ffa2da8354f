// ConfigNode._add_comment_in_yaml: the title and documentation of every node-valued field, as
// comment lines above the field's key.
#include "package/node/comments.h"

#include "package/node/members.h"
#include "package/node/model_fields.h"
#include "package/utils_text.h"
#include "runtime/text.h"
#include "yaml/chars.h"

#include <algorithm>

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

py::object add_comment_in_yaml_impl(Frame &f);

bool has_line_feed(py::handle text) {
    TextView view(text);
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        if (view[i] == '\n') {
            return true;
        }
    }
    return false;
}

std::u32string code_points(py::handle text) {
    TextView view(text);
    std::u32string result;
    result.reserve(static_cast<size_t>(view.size()));
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        result.push_back(view[i]);
    }
    return result;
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
void place_comment(YamlLines &doc, const std::vector<Trace> &traces, py::handle lines) {
    if (traces.empty()) {
        doc.insert_at_top(lines);
        return;
    }
    const bool nested = traces.size() > 1;
    // A sequence entry's comment goes above those of the keys on its "-" row.
    const bool entry = traces.back().item >= 0;
    for (int row : doc.find(key_path(traces))) {
        doc.insert_above(row, lines, nested, entry);
    }
}

void place_comment_text(const CommentContext &ctx, YamlLines &doc, py::handle intent,
                        const std::vector<Trace> &traces, py::handle comment) {
    py::int_ level(comment_level(traces));
    py::object lines = convert_comment(ctx, comment_safe(comment), intent, level);
    place_comment(doc, traces, lines);
    doc.strip();
}

bool is_node(const CommentContext &ctx, py::handle value) {
    static const Name config_node("ConfigNode");
    return is_instance(value, lookup_global(ctx.globals, config_node));
}

// Annotates the fields of `value`, a node at `traces`, and gives its class's comment text. An
// override of _add_comment_in_yaml takes the node's place where its traces can be given as keys.
py::object comment_node(const CommentContext &ctx, py::handle value, YamlLines &doc,
                        py::handle intent, const std::vector<Trace> &traces) {
    static const Name add_comment_in_yaml("_add_comment_in_yaml"), get_comment("get_comment");
    static const Keywords override_options{"yaml_text", "intent", "base_traces"};
    py::object method = attribute(value, add_comment_in_yaml);
    const bool keys_only = std::all_of(traces.begin(), traces.end(),
                                       [](const Trace &trace) { return trace.item < 0; });
    if (is_own_comment_pass(method, value) || !keys_only) {
        add_comments(ctx, value, doc, intent, traces);
    } else {
        py::list trace_list;
        for (const Trace &trace : traces) {
            trace_list.append(trace.key);
        }
        doc.replace(call(method, override_options, doc.text(), intent, trace_list));
    }
    return call_method(value, get_comment);
}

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

// The nodes inside the lists and dicts of `value`, a field's value at `traces`: each dict value
// as a section of its own, as a node-valued field; in a list, the first entry of each class, so
// that the documentation stands once above the entries it explains.
void document_entries(const CommentContext &ctx, py::handle value, YamlLines &doc,
                      py::handle intent, const std::vector<Trace> &traces) {
    RecursionGuard guard(" while adding comments to YAML");
    auto document = [&](py::handle entry, const std::vector<Trace> &entry_traces, py::list *seen) {
        if (is_node(ctx, entry)) {
            if (seen != nullptr && !first_of_its_class(entry, *seen)) {
                return;
            }
            py::object comment = comment_node(ctx, entry, doc, intent, entry_traces);
            if (truthy(comment)) {
                place_comment_text(ctx, doc, intent, entry_traces, comment);
            }
        } else {
            document_entries(ctx, entry, doc, intent, entry_traces);
        }
    };
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        py::list seen;
        Py_ssize_t index = 0;
        for_each(value, [&](py::handle entry) {
            std::vector<Trace> entry_traces = traces;
            entry_traces.push_back({py::object(), index++});
            document(entry, entry_traces, &seen);
        });
    } else if (py::isinstance<py::dict>(value)) {
        for_each_item(value, [&](py::handle key, py::handle entry) {
            py::object written = entry_key(key);
            if (!written) {
                return;
            }
            std::vector<Trace> entry_traces = traces;
            entry_traces.push_back({written});
            document(entry, entry_traces, nullptr);
        });
    }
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
    static const Name root_model("__pydantic_root_model__"), annotation("annotation"),
        discriminator_attr("discriminator");
    RecursionGuard guard(" while adding comments to YAML");
    const bool root = truthy(attribute(node, root_model));
    for_each_field(py::type::handle_of(node), [&](py::handle name, py::handle info) {
        std::vector<Trace> traces = base_traces;
        if (!root) {
            traces.push_back({written_key(name, info, ctx.by_alias)});
        }
        py::object value = field_value(node, name);
        py::object comment = py::str("");
        if (is_node(ctx, value)) {
            comment = comment_node(ctx, value, doc, intent, traces);
        } else if (ctx.describe) {
            document_entries(ctx, value, doc, intent, traces);
        }
        comment = field_comment(ctx, comment, info);
        if (!truthy(comment)) {
            return;
        }
        if (is_union_annotation(ctx.globals, attribute(info, annotation))) {
            py::object discriminator = attribute(info, discriminator_attr);
            if (!discriminator.is_none()) {
                traces.push_back({written_field_key(value, discriminator, ctx.by_alias)});
            }
        }
        place_comment_text(ctx, doc, intent, traces, comment);
    });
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
