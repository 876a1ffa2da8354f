// `tavrin validate MODEL FILE...`: checks configuration files, as a pre-commit hook or CI does.
#include "package/command/shared.h"
#include "package/command/unfilled.h"

namespace tavrin::package::command {

using namespace rt;

namespace {

// Registers the validate subparser; run reads back what these arguments create: model (through
// add_model_argument), files, format and strict.
void declare(const Frame &, py::handle subparsers) {
    py::object parser = subparsers.attr("add_parser")(
        "validate", "help"_a = "check configuration files against the model",
        "description"_a = "Validate each FILE against MODEL. Prints one line per error "
                          "(file:line:col: loc: message) and a summary. Exit code 0 when every "
                          "file is valid, 1 when one is not, 2 when one cannot be read. Keys the "
                          "model ignores and numbers YAML 1.1 reads other than written (1:30 as "
                          "90, 0755 as 493) are warnings, errors with --strict.");
    add_model_argument(parser);
    parser.attr("add_argument")("files", "metavar"_a = "FILE", "nargs"_a = "+",
                                "help"_a = "YAML files to check");
    parser.attr("add_argument")("--format", "choices"_a = py::make_tuple("text", "json"),
                                "default"_a = "text",
                                "help"_a = "text lines (default), or a JSON list of the files");
    parser.attr("add_argument")("--strict", "action"_a = "store_true",
                                "help"_a = "make warnings errors: a file with a key its model "
                                           "ignores, or a number not as written, is invalid");
}

// A line or column of 0 or less becomes null in JSON; a positive one stays its number.
py::object place_or_none(long number) {
    return number > 0 ? py::object(py::int_(number)) : py::object(py::none());
}

py::dict finding_json(const Finding &finding) {
    py::dict out;
    out["line"] = place_or_none(finding.line);
    out["column"] = place_or_none(finding.column);
    // Hints carry only place and message. A finding whose error is None is a YAML syntax error,
    // reported with an empty loc and the type yaml_syntax.
    if (!finding.hint) { // errors and warnings
        bool syntax = finding.error.is_none();
        out["loc"] = syntax ? py::list() : readable_loc(finding.error["loc"]);
        out["type"] = syntax ? py::str("yaml_syntax") : py::str(finding.error["type"]);
    }
    out["message"] = finding.message;
    return out;
}

py::dict file_json(py::handle path, const FileCheck &check) {
    py::list errors;
    py::list warnings;
    py::list hints;
    // Each finding lands in exactly one list, tested in order: hint, then warning, else error.
    for (const Finding &finding : check.findings) {
        (finding.hint ? hints : finding.warning ? warnings : errors).append(finding_json(finding));
    }
    // A file with an instance is valid. An unreadable one gets the status unreadable and one added
    // error of type file_error whose message is the read failure. Any other file is invalid.
    const char *status = "invalid";
    if (check.instance) {
        status = "valid";
    } else if (check.unreadable) {
        status = "unreadable";
        py::dict error;
        error["line"] = py::none();
        error["column"] = py::none();
        error["loc"] = py::list();
        error["type"] = "file_error";
        error["message"] = check.unreadable;
        errors.append(error);
    }
    py::dict out;
    out["file"] = path;
    out["status"] = status;
    out["errors"] = errors;
    out["warnings"] = warnings;
    out["hints"] = hints;
    return out;
}

// count(1, "file") gives "1 file", and count(0, "file") or count(2, "file") adds the s.
py::str count(size_t n, const char *what) {
    return py::str("{} {}{}").format(n, what, n == 1 ? "" : "s");
}

// Checks each file in turn and tallies files, errors and warnings. In text mode it prints every
// finding, then a summary. In JSON mode it builds one report per file and prints them all as a
// single list at the end.
int run(const Frame &f, py::handle args) {
    py::object cls = load_model(f, args.attr("model"));
    bool as_json = py::str(args.attr("format")).equal(py::str("json"));
    const bool strict = truthy(args.attr("strict"));
    py::list reports;
    size_t valid = 0, invalid = 0, unreadable = 0, errors = 0, warnings = 0;
    // kUsage, once set by an unreadable file, is never lowered. kInvalid only replaces kOk, so an
    // unreadable file wins whether it comes before or after an invalid one.
    int code = kOk;
    for (py::handle path : args.attr("files")) {
        FileCheck check = check_file(f, cls, path);
        // The loader keeps the last of duplicate keys silently: here they make a file invalid.
        if (check.instance) {
            // Clearing the instance when any duplicate is found is what counts the file as invalid
            // below.
            check.findings = duplicate_keys_in_file(f, path);
            if (!check.findings.empty()) {
                check.instance = py::object();
            }
        }
        // A template nobody filled in validates, or fails for its placeholders' types.
        if (!check.unreadable) {
            report_unfilled(f, cls, path, check);
            for (Finding &warning : warnings_in_file(f, path, check)) {
                // --strict: an error like any other, which makes the file invalid.
                warning.warning = warning.warning && !strict;
                // Hints never make a file invalid, even with --strict.
                if (strict && !warning.hint) {
                    check.instance = py::object();
                }
                check.findings.push_back(std::move(warning));
            }
        }
        if (check.unreadable) {
            ++unreadable;
            print_unreadable(f, "validate", path, check.unreadable);
            code = kUsage;
        } else {
            for (const Finding &finding : check.findings) {
                // Hints count as neither errors nor warnings. Under --strict a warning's flag was
                // cleared above, so it is counted here as an error.
                errors += finding.hint || finding.warning ? 0 : 1;
                warnings += finding.warning ? 1 : 0;
                if (!as_json) {
                    print_out(f, finding_text(path, finding));
                }
            }
            if (check.instance) {
                ++valid;
            } else {
                ++invalid;
                code = code == kOk ? kInvalid : code;
            }
        }
        // Unreadable files get a report too, which file_json turns into one file_error.
        if (as_json) {
            reports.append(file_json(path, check));
        }
    }
    if (as_json) {
        print_out(
            f, f.global("json").attr("dumps")(reports, "indent"_a = 2, "ensure_ascii"_a = false));
        // In JSON mode the summary is skipped, so the list is the only thing printed at the end.
        return code;
    }
    // Example: one valid file, one invalid and one unreadable, with 2 errors and 1 warning, print
    // "3 files checked: 1 valid, 1 invalid (2 errors), 1 warning, 1 unreadable".
    py::str summary = py::str("{} checked: {} valid, {} invalid ({})")
                          .format(count(valid + invalid + unreadable, "file"), valid, invalid,
                                  count(errors, "error"));
    if (warnings > 0) {
        summary = py::str("{}, {}").format(summary, count(warnings, "warning"));
    }
    if (unreadable > 0) {
        summary = py::str("{}, {} unreadable").format(summary, unreadable);
    }
    print_out(f, summary);
    return code;
}

} // namespace

// declare adds the subparser; run handles the parsed arguments and returns the exit code.
const Subcommand validate_command = {"validate", declare, run};

} // namespace tavrin::package::command
