// What the subcommands of the tavrin command share: the model, files, reports and exit codes.
#include "package/command/shared.h"

#include "package/node/dump.h"
#include "package/node/file_data.h"
#include "package/node/unknown_keys.h"
#include "yaml/read.h"

#include <cmath>

namespace tavrin::package::command {

using namespace rt;
using namespace yaml;

// Never returns: callers such as import_user_module have no return after it and depend on the
// throw.
void usage_error(py::object message) {
    throw UsageError(std::move(message));
}

void add_model_argument(py::handle parser) {
    parser.attr("add_argument")(
        "model", "metavar"_a = "MODEL",
        "help"_a = "the configuration model as module:Class, imported from the current directory");
}

// With store_false the "describe" destination defaults to True and becomes False only when
// --no-describe is given.
void add_describe_flag(py::handle parser) {
    parser.attr("add_argument")("--no-describe", "dest"_a = "describe", "action"_a = "store_false",
                                "help"_a = "comment sections only: leave out the descriptions of "
                                           "fields and the documentation of the sections inside "
                                           "lists and mappings");
}

namespace {

// `import_module(name)`, with the user's mistakes told apart from failures inside the module.
py::object import_user_module(const Frame &f, py::handle name) {
    try {
        return f.global("importlib").attr("import_module")(name);
    } catch (py::error_already_set &e) {
        // Only Exception subclasses become usage errors; KeyboardInterrupt, SystemExit and other
        // BaseException types go on unchanged.
        if (!e.matches(PyExc_Exception)) {
            throw;
        }
        // A ModuleNotFoundError's "name" is the module that could not be found; other exceptions
        // usually lack it, which leaves None here.
        py::object missing = getattr_or(e.value(), "name", py::none());
        // True when the missing module is the requested one or one of its parent packages: for
        // "pkg.conf", a missing "pkg" matches because "pkg.conf" starts with "pkg.", while a
        // missing dependency such as "numpy" does not.
        bool is_the_module = !missing.is_none() &&
                             (missing.equal(py::reinterpret_borrow<py::object>(name)) ||
                              truthy(name.attr("startswith")(py::str(missing) + py::str("."))));
        if (e.matches(PyExc_ModuleNotFoundError) && is_the_module) {
            usage_error(py::str("cannot import module {!r}: it is neither in the current "
                                "directory nor on the path")
                            .format(name));
        }
        // Everything else, including errors raised while the module's own code runs, is reported
        // with the exception's type name and message.
        usage_error(py::str("importing module {!r} failed: {}: {}")
                        .format(name, py::type::of(e.value()).attr("__name__"), e.value()));
    }
}

} // namespace

// The spec is split at its first colon, and the part after it is walked attribute by attribute:
// "pkg.mod:Outer.Inner" imports "pkg.mod", then takes Outer, then Inner.
py::object load_model(const Frame &f, py::handle spec) {
    py::str text(spec);
    py::tuple parts = text.attr("partition")(":");
    py::object module_name = parts[0];
    py::object attributes = parts[2];
    // An empty separator means the spec has no colon: "mod" partitions to ("mod", "", "") and is
    // refused, as are ":Cls" and "mod:".
    if (!truthy(parts[1]) || !truthy(module_name) || !truthy(attributes)) {
        usage_error(py::str("MODEL must be given as module:Class, not {!r}").format(text));
    }
    // As uvicorn does: the current directory comes first on the path.
    py::object path = f.global("sys").attr("path");
    py::object cwd = f.global("os").attr("getcwd")();
    // Inserting only when the directory is absent keeps repeated loads from growing sys.path.
    if (!path.contains(cwd)) {
        path.attr("insert")(0, cwd);
    }
    py::object found = import_user_module(f, module_name);
    for (py::handle name : attributes.attr("split")(".")) {
        try {
            found = found.attr(name);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_AttributeError)) {
                throw;
            }
            // The message names the whole dotted attribute path, not the step of the walk that
            // failed.
            usage_error(
                py::str("module {!r} has no attribute {!r}").format(module_name, attributes));
        }
    }
    // The type check comes first because issubclass raises TypeError on an object that is not a
    // class.
    if (!py::isinstance<py::type>(found) ||
        !truthy(f.global("issubclass")(found, f.global("ConfigNode")))) {
        usage_error(py::str("{} is not a ConfigNode class").format(text));
    }
    return found;
}

void print_out(const Frame &f, py::handle text) {
    f.global("print")(text);
}

void print_err(const Frame &f, py::handle text) {
    f.global("print")(text, "file"_a = f.global("sys").attr("stderr"));
}

bool is_os_error(py::error_already_set &e) {
    return e.matches(PyExc_OSError);
}

// Prefers an OSError's strerror, for example "No such file or directory", which leaves out the
// file name that str() of the error adds; falls back to str() when strerror is missing, empty or
// not a string.
py::str reason_of(py::error_already_set &e) {
    py::object reason = getattr_or(e.value(), "strerror", py::none());
    if (py::isinstance<py::str>(reason) && truthy(reason)) {
        return reason;
    }
    return py::str(e.value());
}

// Any Exception gives None, so callers treat a file that cannot be read or decoded again as having
// no text.
py::object text_again(const Frame &f, py::handle path) {
    try {
        return f.global("Path")(path).attr("read_text")("encoding"_a = "utf-8");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) {
            throw;
        }
        return py::none();
    }
}

namespace {

// The findings of a failed validation, placed in the file's text when it can be read again.
std::vector<Finding> place_in_file(const Frame &f, py::handle path, py::handle errors) {
    return place_errors(f.global("yaml"), text_again(f, path), errors);
}

} // namespace

// A successful validation sets instance; a validation or YAML error adds findings; undecodable
// bytes or an OSError set unreadable; any other exception propagates to the caller.
FileCheck check_file(const Frame &f, py::handle cls, py::handle path) {
    FileCheck check;
    try {
        check.instance = cls.attr("model_validate_yaml")(path);
    } catch (py::error_already_set &e) {
        // The UnicodeDecodeError branch must come before the general YAMLError branch, or
        // undecodable bytes would be reported as a YAML finding.
        if (e.matches(f.global("ValidationError"))) {
            check.findings = place_in_file(f, path, e.value().attr("errors")());
        } else if (e.matches(f.global("yaml").attr("YAMLError")) &&
                   py::isinstance(e.value().attr("__context__"),
                                  py::handle(PyExc_UnicodeDecodeError))) {
            // Bytes that are not text in the file's encoding: a file that cannot be read.
            check.unreadable = py::str(e.value().attr("__context__"));
        } else if (e.matches(f.global("yaml").attr("YAMLError"))) {
            // The loader's own error, with its place in the text, is the context; a reader's
            // error gives only a position, which the text read again turns into a place.
            py::object cause = e.value().attr("__context__");
            // The context is used when there is one, otherwise the YAMLError itself.
            YamlProblem problem =
                yaml_problem(cause.is_none() ? e.value() : cause, text_again(f, path));
            Finding finding;
            finding.line = problem.line;
            finding.column = problem.column;
            finding.message = problem.message;
            check.findings.push_back(std::move(finding));
        } else if (is_os_error(e)) {
            check.unreadable = reason_of(e);
        } else {
            throw;
        }
    }
    return check;
}

// An empty list when the file cannot be read again, so a vanished file adds no findings here.
std::vector<Finding> duplicate_keys_in_file(const Frame &f, py::handle path) {
    py::object text = text_again(f, path);
    if (text.is_none()) {
        return {};
    }
    return duplicate_keys(f.global("yaml"), text);
}

// Unknown keys are looked for only when validation produced an instance; a load failure that is an
// Exception just skips them, while anything else is rethrown.
std::vector<Finding> warnings_in_file(const Frame &f, py::handle path, const FileCheck &check) {
    py::object text = text_again(f, path);
    if (text.is_none()) {
        return {};
    }
    py::list unknown;
    if (check.instance) {
        py::object data;
        std::optional<py::error_already_set> failed =
            failure_of([&] { data = load_yaml(f.global("yaml"), text); });
        if (failed && !failed->matches(PyExc_Exception)) {
            throw *failed;
        }
        if (!failed) {
            unknown = node::unknown_keys(check.instance, data);
        }
    }
    return place_warnings(f.global("yaml"), text, unknown, check.findings);
}

void print_unreadable(const Frame &f, const char *command, py::handle path, py::handle reason) {
    print_err(f, py::str("tavrin {}: error: cannot read {}: {}").format(command, path, reason));
}

// Returns kUsage for a file that could not be read and kInvalid otherwise, after printing each
// finding to stderr.
int report_failure(const Frame &f, const char *command, py::handle path, const FileCheck &check) {
    if (check.unreadable) {
        print_unreadable(f, command, path, check.unreadable);
        return kUsage;
    }
    for (const Finding &finding : check.findings) {
        print_err(f, finding_text(path, finding));
    }
    return kInvalid;
}

// Trailing newlines collapse to exactly one: "a\n\n\n" becomes "a\n", and "" becomes "\n".
py::object with_final_newline(py::handle text) {
    return text.attr("rstrip")("\n") + py::str("\n");
}

namespace {

// Only Python floats are tested, so a NaN held in another numeric type is not counted here.
bool is_nan(py::handle value) {
    return py::isinstance<py::float_>(value) && std::isnan(value.cast<double>());
}

// `a == b` on dumped data, except that a NaN equals a NaN in the same place (counted in `nans`).
bool same_data(py::handle a, py::handle b, int &nans) {
    // The NaN test runs before the recursion guard and the container checks, because NaN == NaN is
    // false and would otherwise fail the final comparison.
    if (is_nan(a) && is_nan(b)) {
        ++nans;
        return true;
    }
    RecursionGuard guard(" while comparing configurations");
    // Equal lengths plus every left key present on the right means both dicts have the same key
    // set.
    if (py::isinstance<py::dict>(a) && py::isinstance<py::dict>(b)) {
        auto left = py::reinterpret_borrow<py::dict>(a);
        auto right = py::reinterpret_borrow<py::dict>(b);
        if (py::len(left) != py::len(right)) {
            return false;
        }
        for (auto item : left) {
            if (!right.contains(item.first) || !same_data(item.second, right[item.first], nans)) {
                return false;
            }
        }
        return true;
    }
    // A list facing a tuple is not treated as a sequence pair and falls through to equal(), which
    // is false for them in Python.
    bool sequences = (py::isinstance<py::list>(a) && py::isinstance<py::list>(b)) ||
                     (py::isinstance<py::tuple>(a) && py::isinstance<py::tuple>(b));
    if (sequences) {
        auto left = py::reinterpret_borrow<py::sequence>(a);
        auto right = py::reinterpret_borrow<py::sequence>(b);
        if (py::len(left) != py::len(right)) {
            return false;
        }
        for (size_t i = 0; i < py::len(left); ++i) {
            if (!same_data(left[i], right[i], nans)) {
                return false;
            }
        }
        return true;
    }
    return a.equal(b);
}

// The same configuration: equal, or equal but for NaN values, which equal nothing.
bool same_configuration(py::handle again, py::handle instance) {
    if (again.equal(instance)) {
        return true;
    }
    int nans = 0;
    // Requiring nans > 0 means that when the instances are unequal but their dumps match without
    // any NaN, the difference lies outside the dumped data, and the result stays false.
    return same_data(again.attr("model_dump")(), instance.attr("model_dump")(), nans) && nans > 0;
}

// The errors of a failed read-back that are not fill-in placeholders refused where they stand.
size_t errors_besides_placeholders(py::handle error) {
    // Counts the entries whose input is not a string that both starts and ends with "____".
    size_t count = 0;
    for (py::handle entry : error.attr("errors")()) {
        py::object input = entry.attr("get")("input");
        bool placeholder = py::isinstance<py::str>(input) &&
                           truthy(input.attr("startswith")("____")) &&
                           truthy(input.attr("endswith")("____"));
        count += placeholder ? 0 : 1;
    }
    return count;
}

} // namespace

// Returns the first text that reads back as the same configuration, flagged true; otherwise the
// best-ranked text, flagged false.
KeyedText commented_yaml_reading_back(const Frame &f, py::handle cls, py::handle instance,
                                      const CommentedDump &options) {
    KeyedText best;
    size_t best_errors = static_cast<size_t>(-1);
    // Aliases first, as pydantic reads them by default: a model that ignores unknown keys would
    // also read field names back equal where every value is its default, and then ignore the
    // user's edits. Names where only they read back, or where the model refuses fewer of them.
    for (bool by_alias : {true, false}) {
        py::dict dump_options("comment"_a = true, "by_alias"_a = by_alias);
        if (!options.warnings) {
            dump_options["warnings"] = false;
        }
        if (options.describe) {
            dump_options["describe"] = true;
        }
        py::object text = with_final_newline(instance.attr("model_dump_yaml")(**dump_options));
        // Failures rank by this value, lower being better: a validation error counts its
        // non-placeholder errors, while a text that reads back differently or fails in another way
        // gets SIZE_MAX - 1. For example, an alias text with 3 errors beats a field-name text that
        // read back as another instance.
        size_t errors = static_cast<size_t>(-1) - 1; // read, but not as the same instance
        try {
            py::object again = cls.attr("model_validate")(load_yaml(f.global("yaml"), text));
            if (same_configuration(again, instance)) {
                return {text, true};
            }
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) {
                throw;
            }
            if (e.matches(f.global("ValidationError"))) {
                errors = errors_besides_placeholders(e.value());
            }
        }
        // best_errors starts at SIZE_MAX, so the first attempt is always kept; a tie keeps the
        // earlier alias text, since the comparison is strict.
        if (!best.text || errors < best_errors) {
            best = {text, false};
            best_errors = errors;
        }
    }
    return best;
}

// Dumps the commented YAML and then validates it again, so a text that would not load back as this
// configuration is never returned.
py::object commented_yaml(const Frame &f, py::handle cls, py::handle instance,
                          const CommentedDump &options) {
    node::CommentContext ctx = node_comment_context();
    ctx.by_alias = true; // file_data's keys
    ctx.describe = options.describe;
    py::object text = with_final_newline(
        node::commented_dump(ctx, instance, node::file_data(instance).data, py::int_(2)));
    py::object again;
    std::optional<py::error_already_set> failed =
        failure_of([&] { again = cls.attr("model_validate")(load_yaml(f.global("yaml"), text)); });
    if (failed) {
        if (!failed->matches(f.global("ValidationError"))) {
            throw *failed;
        }
        // The first value that does not read back, by its key.
        py::object first = failed->value().attr("errors")()[py::int_(0)];
        py::list where;
        for (py::handle part : readable_loc(first["loc"])) {
            where.append(py::str(part));
        }
        py::object error = py::handle(PyExc_ValueError)(
            py::str("its commented YAML does not read back: {}: {}")
                .format(py::str(".").attr("join")(where), first["msg"]));
        raise_while_handling(error, *failed);
    }
    if (!same_configuration(again, instance)) {
        raise_format(PyExc_ValueError,
                     "its commented YAML does not read back as the same configuration");
    }
    return text;
}

// Imports tavrin.node's namespace and tavrin.utils.convert_text_to_comment on each call.
node::CommentContext node_comment_context() {
    py::object globals = py::module_::import("tavrin.node").attr("__dict__");
    py::object convert = py::module_::import("tavrin.utils").attr("convert_text_to_comment");
    return node::CommentContext{globals, convert};
}

} // namespace tavrin::package::command
