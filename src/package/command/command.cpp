// tavrin._command: the `tavrin` command line (also `python -m tavrin`), one subcommand a file.
#include "package/bodies.h"
#include "package/command/shared.h"

namespace tavrin::package {

using namespace rt;
using namespace command;

namespace {

// The order here is the order of COMMAND in --help.
const Subcommand *const kSubcommands[] = {&validate_command, &template_command, &schema_command,
                                          &annotate_command, &edit_command};

// error(self, message) of the parser class: one line, then exit code 2, as for every usage error.
py::object parser_error_impl(Frame &f) {
    // argparse gives subparsers the parent's class, so they use this method too. A subparser's
    // error reads "tavrin annotate: error: ... (see tavrin annotate --help)". exit() raises
    // SystemExit, which run_command catches.
    py::handle self = f[0];
    py::handle message = f[1];
    py::object prog = self.attr("prog");
    self.attr("exit")(static_cast<int>(kUsage),
                      py::str("{}: error: {} (see {} --help)\n").format(prog, message, prog));
    return py::none();
}

// The result is argparse.ArgumentParser with only `error` replaced.
py::object make_parser_class(ModuleBody &m) {
    py::object error = m.def("error", parser_error_impl)
                           .qualname("_Parser.error")
                           .param("self")
                           .param("message")
                           .build();
    return make_class(m.ns(), "_Parser", py::make_tuple(m.get("argparse").attr("ArgumentParser")),
                      [&](py::object &ns) { ns["error"] = error; });
}

// The version pip installed; a build tree run in place has none.
py::object installed_version() {
    py::object metadata = py::module_::import("importlib.metadata");
    try {
        return metadata.attr("version")("tavrin");
    } catch (py::error_already_set &e) {
        // Only a missing distribution is tolerated; any other metadata failure propagates.
        if (!e.matches(metadata.attr("PackageNotFoundError"))) {
            throw;
        }
        return py::str("(not installed)");
    }
}

py::object make_parser(const Frame &f) {
    py::object parser = f.global("_Parser")(
        "prog"_a = "tavrin", "description"_a =
                                 "Check, document and edit configuration files of a tavrin model. "
                                 "MODEL is module:Class, imported from the current directory.");
    // --version prints and raises SystemExit(0), which is handled like a parse error below.
    parser.attr("add_argument")("--version", "action"_a = "version",
                                "version"_a = py::str("%(prog)s {}").format(installed_version()));
    // With required=True, a missing COMMAND goes through `error` and gives exit code 2.
    py::object subparsers = parser.attr("add_subparsers")(
        "dest"_a = "command", "metavar"_a = "COMMAND", "title"_a = "commands", "required"_a = true);
    for (const Subcommand *subcommand : kSubcommands) {
        subcommand->declare(f, subparsers);
    }
    return parser;
}

// SystemExit's code becomes the exit code. None gives 0 and an int passes through unchanged. Any
// other value, such as a message string, is printed to stderr and gives 1, as the interpreter does
// itself.
int exit_code_of(const Frame &f, py::handle exit) {
    py::object code = exit.attr("code");
    if (code.is_none()) {
        return kOk;
    }
    if (py::isinstance<py::int_>(code)) {
        return code.cast<int>();
    }
    print_err(f, code);
    return kInvalid;
}

int run_command(Frame &f) {
    py::handle argv = f[0];
    py::object parser = make_parser(f);
    py::object args;
    try {
        // When argv is None, argparse reads sys.argv[1:].
        args = parser.attr("parse_args")(argv);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_SystemExit)) {
            throw;
        }
        return exit_code_of(f, e.value());
    }
    py::str name(args.attr("command"));
    for (const Subcommand *subcommand : kSubcommands) {
        // The parsed command name is matched against the declared names, so each subcommand runs
        // under the name it registered.
        if (!name.equal(py::str(subcommand->name))) {
            continue;
        }
        try {
            return subcommand->run(f, args);
        } catch (UsageError &error) {
            print_err(f, py::str("tavrin {}: error: {}").format(name, error.message));
            return kUsage;
        } catch (py::error_already_set &e) {
            if (e.matches(PyExc_BrokenPipeError)) {
                // The reader left (`tavrin schema M | head`): nothing more to write, and the
                // interpreter's final flush must not fail on the closed pipe either.
                py::object os = f.global("os");
                // stdout's descriptor is pointed at the null device, so later writes and the final
                // flush succeed silently; the command still exits 1.
                os.attr("dup2")(os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY")),
                                f.global("sys").attr("stdout").attr("fileno")());
                return kInvalid;
            }
            // KeyboardInterrupt exits 130 with a one-line note; any other exception leaves main
            // unchanged.
            if (!e.matches(PyExc_KeyboardInterrupt)) {
                throw;
            }
            print_err(f, py::str("tavrin {}: interrupted").format(name));
            return kInterrupted;
        }
    }
    // Reached only when no declared name equals the parsed command.
    return kUsage;
}

py::object main_impl(Frame &f) {
    return py::int_(run_command(f));
}

} // namespace

// The subcommands reach os, sys, json, yaml, Path and the other names through `f.global`, so all
// of these imports run before `main`.
void command_body(ModuleBody &m) {
    m.at(1).import("argparse");
    m.at(2).import("importlib");
    m.at(3).import("json");
    m.at(4).import("os");
    m.at(5).import("secrets");
    m.at(6).import("socket");
    m.at(7).import("sys");
    m.at(9).from_import("pathlib", {"Path"});
    m.at(10).from_import("typing", {"List", "Optional"});
    m.at(12).import("fastapi");
    m.at(13).import("yaml");
    m.at(14).from_import("noneprompt", {"CancelledError"});
    m.at(15).from_import("pydantic", {"ValidationError"});
    m.at(16).from_import("pydantic_core", {"to_jsonable_python"});
    m.at(18).from_import("tavrin.node", {"ConfigNode"});
    m.at(19).from_import("tavrin.utils", {"ValidationResult"});
    // `_Parser` must be set before `main` runs, because make_parser looks it up as a module
    // global.
    m.at(21).set("_Parser", make_parser_class(m));
    m.at(26).set("main",
                 m.def("main", main_impl)
                     .doc("Run the tavrin command on `argv` (default: sys.argv[1:]) and return "
                          "its exit code: 0 ok, 1 invalid configuration, 2 usage error, "
                          "130 interrupted.")
                     .param("argv", m.get("Optional")[m.get("List")[m.get("str")]], py::none())
                     .returns(m.get("int"))
                     .build());
}

} // namespace tavrin::package
