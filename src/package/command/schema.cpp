// `tavrin schema MODEL`: the model's JSON schema.
#include "package/command/shared.h"

namespace tavrin::package::command {

using namespace rt;

namespace {

// Registers the "schema" subcommand, whose only argument is the positional MODEL that
// add_model_argument adds.
void declare(const Frame &, py::handle subparsers) {
    py::object parser =
        subparsers.attr("add_parser")("schema", "help"_a = "print the model's JSON schema",
                                      "description"_a = "Print the JSON schema of MODEL.");
    add_model_argument(parser);
}

// Imports MODEL through load_model, so a bad spec ends as a UsageError, then prints the schema
// indented by two spaces with non-ASCII characters kept as they are.
int run(const Frame &f, py::handle args) {
    py::object cls = load_model(f, args.attr("model"));
    py::object schema = cls.attr("model_json_schema")();
    print_out(f, f.global("json").attr("dumps")(schema, "indent"_a = 2, "ensure_ascii"_a = false));
    return kOk;
}

} // namespace

const Subcommand schema_command = {"schema", declare, run};

} // namespace tavrin::package::command
