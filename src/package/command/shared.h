// What the subcommands of the tavrin command share: the model, files, reports and exit codes.
#pragma once

#include "package/file_write.h"
#include "package/node/comments.h"
#include "package/node/error_places.h"
#include "package/node/page_text.h"
#include "runtime/runtime.h"

#include <exception>
#include <utility>
#include <vector>

namespace tavrin::package::command {

// Exit codes that scripts rely on.
enum ExitCode : int { kOk = 0, kInvalid = 1, kUsage = 2, kInterrupted = 130 };

// An error the user caused and can mend: reported as one line on stderr, exit code kUsage.
struct UsageError : std::exception {
    explicit UsageError(py::object text) : message(std::move(text)) {}
    const char *what() const noexcept override { return "usage error"; }
    py::object message;
};
[[noreturn]] void usage_error(py::object message);

// One subcommand: how its arguments are declared, and how it runs on the parsed arguments.
struct Subcommand {
    const char *name;
    void (*declare)(const rt::Frame &f, py::handle subparsers);
    int (*run)(const rt::Frame &f, py::handle args);
};
extern const Subcommand validate_command;
extern const Subcommand template_command;
extern const Subcommand schema_command;
extern const Subcommand annotate_command;
extern const Subcommand edit_command;

// Adds the MODEL argument (`module:Class`) to a subcommand's parser.
void add_model_argument(py::handle parser);
// Adds --no-describe, which turns the dump's `describe` option off (dest `describe`).
void add_describe_flag(py::handle parser);
// The ConfigNode class that `module:Class` names, imported from the current directory.
py::object load_model(const rt::Frame &f, py::handle spec);

void print_out(const rt::Frame &f, py::handle text);
void print_err(const rt::Frame &f, py::handle text);

// The reason an error gives: an OSError its strerror, any other its text.
py::str reason_of(py::error_already_set &e);
bool is_os_error(py::error_already_set &e);

// A YAML error's place and problem, as the page's routes give them too.
using node::yaml_problem;
using node::yaml_problem_text;
using node::YamlProblem;

// What validating one file gave: an instance, findings, or a file that could not be read.
struct FileCheck {
    py::object instance;           // set when the file is valid
    std::vector<Finding> findings; // errors and hints when it is not
    py::object unreadable;         // the reason, when the file could not be read
};
// The file's text read again, or None when it no longer can be.
py::object text_again(const rt::Frame &f, py::handle path);
FileCheck check_file(const rt::Frame &f, py::handle cls, py::handle path);
// The duplicate keys of a file that loaded, read again; none when it no longer can be read.
std::vector<Finding> duplicate_keys_in_file(const rt::Frame &f, py::handle path);
// The warnings on a file that could be read (see place_warnings): the keys its models ignore,
// when it validated, and the numbers YAML 1.1 read other than written, where no finding of
// `check` already stands. None when the text no longer reads.
std::vector<Finding> warnings_in_file(const rt::Frame &f, py::handle path, const FileCheck &check);
void print_unreadable(const rt::Frame &f, const char *command, py::handle path, py::handle reason);
// Prints a check that failed on stderr, where a command's output does not take it in, and gives
// its exit code.
int report_failure(const rt::Frame &f, const char *command, py::handle path,
                   const FileCheck &check);

// How the commented YAML of an instance is written.
struct CommentedDump {
    bool describe = false; // field descriptions and the nodes in lists and dicts too
    bool warnings = true;  // the serialiser's warnings
};

// `instance` as commented YAML, ending with one line break, with the keys in the form that
// reads back: aliases where they read back as an equal instance, else field names where they
// do. `reads_back` tells whether one did; when neither did (a template's fill-in placeholders
// never validate), the form the model refused fewer keys and values of, placeholders aside.
struct KeyedText {
    py::object text;
    bool reads_back = false;
};
KeyedText commented_yaml_reading_back(const rt::Frame &f, py::handle cls, py::handle instance,
                                      const CommentedDump &options);
// The same, raising ValueError when no form of the dump reads back.
py::object commented_yaml(const rt::Frame &f, py::handle cls, py::handle instance,
                          const CommentedDump &options = {});
// Text ending with exactly one line break.
py::object with_final_newline(py::handle text);

// The comment pass's context as tavrin.node runs it: its globals and the package's own
// convert_text_to_comment (both stay alive in their modules).
node::CommentContext node_comment_context();

// Parsed YAML made fit for JSON: dates as ISO text, bytes as base64, non-finite numbers as null.
using node::json_able;

} // namespace tavrin::package::command
