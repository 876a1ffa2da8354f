// ConfigNode.model_dump_yaml and model_dump_mock_yaml: an instance, or a random example, as YAML.
#include "package/node/dump.h"

#include "package/node/comments.h"
#include "package/node/members.h"
#include "package/node/non_finite.h"
#include "runtime/text.h"
#include "yaml/chars.h"
#include "yaml/dump.h"

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

// The indentation PyYAML's writer really uses for `indent`: an int from 2 to 9 as it is,
// anything else (None included) its default of 2.
py::int_ writer_indent(py::handle indent) {
    // Python's bool is an int subtype, so True arrives here as width 1 and falls back to 2, as
    // does an indent of 12 or None; only 2 through 9 come back unchanged.
    if (py::isinstance<py::int_>(indent)) {
        py::int_ width(py::reinterpret_borrow<py::object>(indent));
        if (py::int_(2) <= width && width <= py::int_(9)) {
            return width;
        }
    }
    return py::int_(2);
}

// PyYAML's writer, as the module global names it now: non-ASCII text as itself, unless the
// data hold a line break that its reader would fold when written raw; then every such
// character is escaped, so that the text reads back exactly.
py::object write_yaml(py::handle globals, py::handle dictionary, py::handle indent) {
    // The writer is looked up in the module globals on each call, so a replacement bound to the
    // module-level name yaml is the one used.
    static const Name yaml("yaml");
    py::object writer = lookup_global(globals, yaml);
    py::object yaml_text = dump_yaml(writer, dictionary, indent, true);
    // The second dump runs only when the first gave a str holding such a break; a non-str result
    // is returned as it is and rejected later by commented_dump.
    if (is_instance(yaml_text, str_type()) && holds_folded_break(yaml_text)) {
        yaml_text = dump_yaml(writer, dictionary, indent, false);
    }
    return yaml_text;
}

} // namespace

// Writes the YAML, builds a YamlLines from the header and text, runs the comment pass on it, and
// then collapses runs of empty lines; model_dump_yaml calls it only when comments were asked for.
py::object commented_dump(const CommentContext &ctx, py::handle self, py::handle data,
                          py::handle indent) {
    static const Name add_comment_in_yaml("_add_comment_in_yaml"), sub("sub"), re("re");
    static const Keywords comment_options{"yaml_text", "intent"};
    py::object yaml_text = write_yaml(ctx.globals, data, indent);
    py::object header = header_of(ctx, self);
    // A writer that gives bytes or None stops here with a TypeError naming the type, before any
    // line splitting is tried.
    if (!is_str(yaml_text)) {
        raise_format(PyExc_TypeError, "yaml.safe_dump gave %.200s, not str", type_name(yaml_text));
    }
    // An empty line after every entry; the line breaks inside multi-line values stay single.
    YamlLines doc = YamlLines::for_dump(header, yaml_text);
    // The comment lines line up with the keys as the writer indented them.
    py::int_ intent = writer_indent(indent);
    py::object add_comment = attribute(self, add_comment_in_yaml);
    // With ConfigNode's own method, the pass edits doc natively, starting from an empty trace at
    // the root. An override is called instead with the whole text and intent by keyword, and the
    // string it returns replaces doc's text.
    if (is_own_comment_pass(add_comment, self)) {
        add_comments(ctx, self, doc, intent, {});
    } else {
        doc.replace(call(add_comment, comment_options, doc.text(), intent));
    }
    // Runs of empty lines become one, again outside multi-line values only.
    py::object re_sub = attribute(lookup_global(ctx.globals, re), sub);
    py::str pattern("\\n\\n\\n+");
    py::str replacement("\n\n");
    // Only the parts outside multi-line values go through re.sub, so "a\n\n\n\nb" between entries
    // becomes "a\n\nb" while the same breaks inside a block scalar stay.
    return doc.reduce_outside_values(
        [&](py::handle part) { return call(re_sub, pattern, replacement, part); });
}

namespace {

// The frame slots follow the signature built by dump_options: self, then comment, indent, include,
// exclude, by_alias and the rest, ending with describe at slot 11; reordering the builder calls
// means renumbering these.
py::object model_dump_yaml_impl(Frame &f) {
    static const Name model_dump_json("model_dump_json"), loads("loads"), json("json");
    static const Keywords dump_options{"include",       "exclude",          "by_alias",
                                       "exclude_unset", "exclude_defaults", "exclude_none",
                                       "round_trip",    "warnings"};
    py::handle self = f[0], comment = f[1], indent = f[2], include = f[3], exclude = f[4],
               by_alias = f[5], exclude_unset = f[6], exclude_defaults = f[7], exclude_none = f[8],
               round_trip = f[9], warnings = f[10], describe = f[11];
    // The data go through model_dump_json and json.loads, so the dictionary holds only JSON types
    // before keep_non_finite sees it with the same options, warnings aside.
    py::object json_text =
        call_method(self, model_dump_json, dump_options, include, exclude, by_alias, exclude_unset,
                    exclude_defaults, exclude_none, round_trip, warnings);
    py::object dictionary = call_method(f.global(json), loads, json_text);
    keep_non_finite(
        self, dictionary,
        {include, exclude, by_alias, exclude_unset, exclude_defaults, exclude_none, round_trip});
    // Without comments the text is the writer's output as it is: no header, no empty lines between
    // entries.
    if (!truthy(comment)) {
        return write_yaml(f.globals(), dictionary, indent);
    }
    // Closure cell 0 holds the package's convert_text_to_comment, placed there by comment_closure
    // in model_dump_yaml.
    const CommentContext ctx{f.globals(), f.closure(0), truthy(by_alias), truthy(describe)};
    return commented_dump(ctx, self, dictionary, indent);
}

// Slots as in model_dump_yaml_impl but without include and exclude, so describe sits at slot 9.
py::object model_dump_mock_yaml_impl(Frame &f) {
    py::handle cls = f[0], comment = f[1], indent = f[2], by_alias = f[3], exclude_unset = f[4],
               exclude_defaults = f[5], exclude_none = f[6], round_trip = f[7], warnings = f[8],
               describe = f[9];
    static const Name mock("mock"), model_dump_yaml("model_dump_yaml");
    static const Keywords dump_options{"comment",       "indent",           "by_alias",
                                       "exclude_unset", "exclude_defaults", "exclude_none",
                                       "round_trip",    "warnings"},
        described_dump_options{"comment",       "indent",           "by_alias",
                               "exclude_unset", "exclude_defaults", "exclude_none",
                               "round_trip",    "warnings",         "describe"};
    // The mock instance dumps itself through its own model_dump_yaml, so a subclass override of
    // that method applies here too.
    py::object mock_instance = call_method(cls, mock);
    // The option reaches the instance's dump only when asked for, so an override of
    // model_dump_yaml written before it existed keeps working.
    if (!truthy(describe)) {
        return call_method(mock_instance, model_dump_yaml, dump_options, comment, indent, by_alias,
                           exclude_unset, exclude_defaults, exclude_none, round_trip, warnings);
    }
    return call_method(mock_instance, model_dump_yaml, described_dump_options, comment, indent,
                       by_alias, exclude_unset, exclude_defaults, exclude_none, round_trip,
                       warnings, describe);
}

// Argument lines shared by both docstrings, so the two stay worded the same.
const char *const kCommentArg = "- comment: Whether to add comments to the yaml output.";
const char *const kIndentArg = "- indent: Indentation to use in the yaml output. If None is "
                               "passed, the output will be compact.";
const char *const kIncludeArg = "- include: A list of fields to include in the output.";
const char *const kExcludeArg = "- exclude: A list of fields to exclude from the output.";
const char *const kByAliasArg =
    "- by_alias: Whether to use the field's alias in the dictionary key if defined.";
const char *const kUnsetArg =
    "- exclude_unset: Whether to exclude fields that are unset or None from the output.";
const char *const kDefaultsArg = "- exclude_defaults: Whether to exclude fields that are set to "
                                 "their default value from the output.";
const char *const kNoneArg =
    "- exclude_none: Whether to exclude fields that have a value of `None` from the output.";
const char *const kRoundTripArg =
    "- round_trip: Whether to enable serialization and deserialization round-trip support.";
const char *const kWarningsArg =
    "- warnings: Whether to log warnings when invalid fields are encountered.";
const char *const kDescribeArg =
    "- describe: Whether the comments also give each field's description and document the nodes "
    "inside lists and dicts.";
const char *const kReturns = "- A yaml string representation of the model.";

// The keyword-only options both dumps share, in signature order; `list_of_str` is null for the
// mock dump, which has no include and exclude.
FunctionBuilder &dump_options(FunctionBuilder &builder, const ModuleBody &m, bool comment,
                              const py::object &list_of_str) {
    // comment defaults to False for model_dump_yaml and True for the mock dump; indent defaults to
    // 2 in both.
    builder.kwonly("comment", m.get("bool"), py::bool_(comment))
        .kwonly("indent", m.get("int"), py::int_(2));
    // A null list_of_str leaves include and exclude out of the signature entirely, which shifts
    // every later frame slot down by two.
    if (list_of_str) {
        builder.kwonly("include", list_of_str, py::none())
            .kwonly("exclude", list_of_str, py::none());
    }
    return builder.kwonly("by_alias", m.get("bool"), py::bool_(false))
        .kwonly("exclude_unset", m.get("bool"), py::bool_(false))
        .kwonly("exclude_defaults", m.get("bool"), py::bool_(false))
        .kwonly("exclude_none", m.get("bool"), py::bool_(false))
        .kwonly("round_trip", m.get("bool"), py::bool_(false))
        .kwonly("warnings", m.get("bool"), py::bool_(true))
        .kwonly("describe", m.get("bool"), py::bool_(false))
        .returns(m.get("str"));
}

} // namespace

py::object model_dump_yaml(const ModuleBody &m) {
    FunctionBuilder builder = method(m, "model_dump_yaml", model_dump_yaml_impl);
    builder
        .doc(method_doc({"Dump the model instance to yaml.", "", "Args:", kCommentArg, kIndentArg,
                         kIncludeArg, kExcludeArg, kByAliasArg, kUnsetArg, kDefaultsArg, kNoneArg,
                         kRoundTripArg, kWarningsArg, kDescribeArg, "", "Returns:", kReturns}))
        .param("self")
        .closure(comment_closure(m));
    // List[str] is built from the module's own List and str names to annotate include and exclude.
    return dump_options(builder, m, false, m.get("List")[m.get("str")]).build();
}

py::object model_dump_mock_yaml(const ModuleBody &m) {
    FunctionBuilder builder = method(m, "model_dump_mock_yaml", model_dump_mock_yaml_impl);
    builder
        .doc(method_doc({"Mock a model instance and dump it to yaml.", "", "Args:", kCommentArg,
                         kIndentArg, kByAliasArg, kUnsetArg, kDefaultsArg, kNoneArg, kRoundTripArg,
                         kWarningsArg, kDescribeArg, "", "Returns:", kReturns}))
        .param("cls");
    // Passing comment as true makes a mock dump commented unless the caller turns it off.
    return dump_options(builder, m, true, py::object()).build();
}

} // namespace tavrin::package::node
