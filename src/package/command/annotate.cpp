// `tavrin annotate MODEL FILE`: a configuration written back with its titles and docs as comments.
#include "package/command/shared.h"
#include "package/file_write.h"
#include "package/node/yaml_annotate.h"

namespace tavrin::package::command {

using namespace rt;

namespace {

// Output is stdout when neither -o nor --in-place is given; argparse refuses to accept the two
// together.
void declare(const Frame &, py::handle subparsers) {
    py::object parser = subparsers.attr("add_parser")(
        "annotate", "help"_a = "add the model's documentation to a configuration as comments",
        "description"_a = "Validate FILE against MODEL and add the title and documentation of "
                          "every section it holds, and the description of every field (unless "
                          "--no-describe), as comment lines above the key. "
                          "Nothing else changes: no line of FILE is removed or altered, no "
                          "default is written, and a comment already there is not added again. "
                          "Writes to stdout unless -o or --in-place (which keeps FILE.bak).");
    add_model_argument(parser);
    parser.attr("add_argument")("file", "metavar"_a = "FILE", "help"_a = "the YAML file to read");
    py::object target = parser.attr("add_mutually_exclusive_group")();
    target.attr("add_argument")("-o", "--output", "metavar"_a = "OUT",
                                "help"_a = "write to OUT instead of stdout");
    target.attr("add_argument")("--in-place", "action"_a = "store_true",
                                "help"_a =
                                    "write FILE itself, keeping the previous one as FILE.bak");
    add_describe_flag(parser);
    parser.attr("add_argument")(
        "--rewrite", "action"_a = "store_true",
        "help"_a = "write the whole configuration anew as commented YAML (every value, in the "
                   "model's order; the file's own comments and layout are not kept)");
}

// FILE as it is, line ends included.
py::object read_text(const Frame &f, py::handle file) {
    // Decoding the raw bytes keeps "\r\n" line ends, which a text-mode read would turn into "\n".
    // The in-place comparison below depends on reading the file the same way.
    return f.global("Path")(file).attr("read_bytes")().attr("decode")("utf-8");
}

// FILE with the model's comments inserted, as tavrin.node's comment pass writes them; with
// `describe`, the fields' descriptions and the nodes in lists and dicts too.
py::object annotated(const Frame &f, py::handle instance, py::object text, bool describe) {
    // This is a copy of the shared comment settings with only `describe` changed.
    node::CommentContext ctx = node_comment_context();
    ctx.describe = describe;
    return node::annotate_yaml_text(ctx, f.global("yaml"), instance, std::move(text));
}

// An invalid FILE ends in report_failure's exit code before any text is produced.
int run(const Frame &f, py::handle args) {
    py::object cls = load_model(f, args.attr("model"));
    py::object file = args.attr("file");
    FileCheck check = check_file(f, cls, file);
    if (!check.instance) {
        return report_failure(f, "annotate", file, check);
    }
    py::object text;
    const bool rewrite = truthy(args.attr("rewrite"));
    try {
        CommentedDump options;
        options.describe = truthy(args.attr("describe"));
        // --rewrite dumps from the validated instance, so the file's own text is not read again.
        // Otherwise comments are inserted into FILE's text as it stands.
        text = rewrite ? commented_yaml(f, cls, check.instance, options)
                       : annotated(f, check.instance, read_text(f, file), options.describe);
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_RecursionError)) {
            // A merge key (`<<`) inside the mapping it brings in makes data without end.
            print_err(f, py::str("tavrin annotate: error: cannot annotate {}: its data holds "
                                 "itself without end (a merge key `<<` or an alias inside the "
                                 "mapping it refers to)")
                             .format(file));
            return kUsage;
        }
        // A ValueError from either path exits 1 with its message. Any other error propagates to
        // run_command.
        if (!e.matches(PyExc_ValueError)) {
            throw;
        }
        print_err(
            f, py::str("tavrin annotate: error: cannot annotate {}: {}").format(file, e.value()));
        return kInvalid;
    }
    const bool in_place = truthy(args.attr("in_place"));
    // The target is FILE itself for --in-place, -o's value otherwise, and None when neither was
    // given.
    py::object target = in_place ? file : args.attr("output");
    if (target.is_none()) {
        f.global("sys").attr("stdout").attr("write")(text);
        return kOk;
    }
    try {
        // With --rewrite the file is always written, even when the text is unchanged.
        if (in_place && !rewrite && text.equal(read_text(f, file))) {
            return kOk; // nothing to add: the file stays as it is, and no backup is made
        }
        write_user_file(target, text, WriteOptions{in_place});
    } catch (py::error_already_set &e) {
        // A failed write becomes a usage error, which run_command turns into exit code 2.
        if (!is_os_error(e)) {
            throw;
        }
        usage_error(py::str("cannot write {}: {}").format(target, reason_of(e)));
    }
    return kOk;
}

} // namespace

// The command list refers to this entry for both registration and dispatch.
const Subcommand annotate_command = {"annotate", declare, run};

} // namespace tavrin::package::command
