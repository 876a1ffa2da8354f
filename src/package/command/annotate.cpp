// `tavrin annotate MODEL FILE`: a configuration written back with its titles and docs as comments.
#include "package/command/shared.h"

namespace tavrin::package::command {

using namespace rt;

namespace {

void declare(const Frame &, py::handle subparsers) {
    py::object parser = subparsers.attr("add_parser")(
        "annotate", "help"_a = "write a configuration back with its documentation as comments",
        "description"_a = "Validate FILE against MODEL and write it back with the title and "
                          "documentation of every section as comments; reading the result gives "
                          "the same configuration. Writes to stdout unless -o or --in-place.");
    add_model_argument(parser);
    parser.attr("add_argument")("file", "metavar"_a = "FILE", "help"_a = "the YAML file to read");
    py::object target = parser.attr("add_mutually_exclusive_group")();
    target.attr("add_argument")("-o", "--output", "metavar"_a = "OUT",
                                "help"_a = "write to OUT instead of stdout");
    target.attr("add_argument")("--in-place", "action"_a = "store_true",
                                "help"_a = "replace FILE itself");
}

int run(const Frame &f, py::handle args) {
    py::object cls = load_model(f, args.attr("model"));
    py::object file = args.attr("file");
    FileCheck check = check_file(f, cls, file);
    if (!check.instance) {
        return report_failure(f, "annotate", file, check);
    }
    py::object text;
    try {
        text = commented_yaml(f, cls, check.instance);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) {
            throw;
        }
        print_err(
            f, py::str("tavrin annotate: error: cannot annotate {}: {}").format(file, e.value()));
        return kInvalid;
    }
    py::object target = truthy(args.attr("in_place")) ? file : args.attr("output");
    if (target.is_none()) {
        f.global("sys").attr("stdout").attr("write")(text);
        return kOk;
    }
    try {
        write_user_file(target, text);
    } catch (py::error_already_set &e) {
        if (!is_os_error(e)) {
            throw;
        }
        usage_error(py::str("cannot write {}: {}").format(target, reason_of(e)));
    }
    return kOk;
}

} // namespace

const Subcommand annotate_command = {"annotate", declare, run};

} // namespace tavrin::package::command
