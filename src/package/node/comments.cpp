// ConfigNode._add_comment_in_yaml: the title and documentation of every node-valued field, as
// comment lines above the field's key.
#include "package/node/comments.h"

#include "package/node/members.h"
#include "package/node/model_fields.h"
#include "package/node/yaml_chars.h"
#include "package/utils_text.h"
#include "runtime/text.h"

namespace tavrin::package::node {

using namespace rt;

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
std::vector<std::u32string> key_path(const std::vector<py::object> &traces) {
    std::vector<std::u32string> path;
    path.reserve(traces.size());
    for (size_t i = 0; i < traces.size(); ++i) {
        py::handle trace = traces[i];
        if (i + 1 < traces.size()) {
            require_join_item(trace, i);
            path.push_back(code_points(trace));
            continue;
        }
        path.push_back(code_points(format(trace)));
    }
    return path;
}

// The comment lines go above each key the traces lead to: flush above a top-level key, after an
// empty line further down (the dump reduces doubled empty lines). With no traces (a root model
// at the top whose value is a node) they go at the top of the content.
void place_comment(YamlLines &doc, const std::vector<py::object> &traces, py::handle lines) {
    if (traces.empty()) {
        doc.insert_at_top(lines);
        return;
    }
    const bool nested = traces.size() > 1;
    for (int row : doc.find(key_path(traces))) {
        doc.insert_above(row, lines, nested);
    }
}

py::object add_comment_in_yaml_impl(Frame &f) {
    py::handle self = f[0], yaml_text = f[1], intent = f[2], base_traces = f[3];
    std::vector<py::object> traces;
    if (!base_traces.is_none()) {
        for_each(base_traces, [&](py::handle trace) {
            traces.push_back(py::reinterpret_borrow<py::object>(trace));
        });
    }
    YamlLines doc(py::reinterpret_borrow<py::object>(yaml_text));
    add_comments(CommentContext{f.globals(), f.closure(0)}, self, doc, intent, traces);
    return doc.text();
}

} // namespace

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
                  const std::vector<py::object> &base_traces) {
    static const Name root_model("__pydantic_root_model__"),
        add_comment_in_yaml("_add_comment_in_yaml"), get_comment("get_comment"),
        config_node("ConfigNode"), annotation("annotation"), discriminator_attr("discriminator");
    static const Keywords override_options{"yaml_text", "intent", "base_traces"};
    RecursionGuard guard(" while adding comments to YAML");
    const bool root = truthy(attribute(node, root_model));
    for_each_field(py::type::handle_of(node), [&](py::handle name, py::handle info) {
        std::vector<py::object> traces = base_traces;
        if (!root) {
            traces.push_back(py::reinterpret_borrow<py::object>(name));
        }
        py::object value = attribute(node, name);
        py::object comment = py::str("");
        if (is_instance(value, lookup_global(ctx.globals, config_node))) {
            py::object method = attribute(value, add_comment_in_yaml);
            if (is_own_comment_pass(method, value)) {
                add_comments(ctx, value, doc, intent, traces);
            } else {
                py::list trace_list;
                for (const py::object &trace : traces) {
                    trace_list.append(trace);
                }
                doc.replace(call(method, override_options, doc.text(), intent, trace_list));
            }
            comment = call_method(value, get_comment);
        }
        if (!truthy(comment)) {
            return;
        }
        if (is_union_annotation(ctx.globals, attribute(info, annotation))) {
            py::object discriminator = attribute(info, discriminator_attr);
            if (!discriminator.is_none()) {
                traces.push_back(discriminator);
            }
        }
        py::int_ level(static_cast<Py_ssize_t>(traces.size()) - 1);
        py::object lines = convert_comment(ctx, comment_safe(comment), intent, level);
        place_comment(doc, traces, lines);
        doc.strip();
    });
}

// The root model's documentation as comment lines: "# " before a one-line text as it stands;
// a text of several lines (at any line break YAML knows) is marked line by line, like the field
// comments, so that none of its lines stands in the YAML as data.
py::object header_of(const CommentContext &ctx, py::handle self) {
    static const Name doc_attr("doc"), hash_space("# ");
    if (!truthy(attribute(self, doc_attr))) {
        return py::str("");
    }
    py::object doc = comment_safe(format(attribute(self, doc_attr)));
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
