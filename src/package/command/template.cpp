// `tavrin template MODEL`: a commented configuration template, written to stdout or a file.
#include "package/command/shared.h"
#include "package/node/mock_cli.h"
#include "package/node/model_fields.h"
#include "package/utils_text.h"

namespace tavrin::package::command {

using namespace rt;

namespace {

void declare(const Frame &, py::handle subparsers) {
    py::object parser = subparsers.attr("add_parser")(
        "template", "help"_a = "write a commented configuration template",
        "description"_a = "Write an example configuration of MODEL with the title and "
                          "documentation of every section as comments: the declared defaults "
                          "(default), fill-in placeholders where a value has none (--blank), "
                          "random values (--random), or placeholders with the alternative of "
                          "every union field picked on the terminal (--interactive).");
    add_model_argument(parser);
    parser.attr("add_argument")("-o", "--output", "metavar"_a = "FILE",
                                "help"_a = "write to FILE instead of stdout");
    py::object example = parser.attr("add_mutually_exclusive_group")();
    auto choice = [&](const char *flag, const char *kind, const char *help) {
        example.attr("add_argument")(flag, "dest"_a = "example", "action"_a = "store_const",
                                     "const"_a = kind, "help"_a = help);
    };
    choice("--defaults", "defaults", "the declared defaults, random values elsewhere (default)");
    choice("--blank", "blank", "the declared defaults, fill-in placeholders elsewhere");
    choice("--random", "random", "a random example");
    choice("--interactive", "interactive",
           "like --blank, picking each union member on the terminal");
    parser.attr("set_defaults")("example"_a = "defaults");
    parser.attr("add_argument")("--force", "action"_a = "store_true",
                                "help"_a = "overwrite an existing FILE");
    add_describe_flag(parser);
}

// prompt(self, *args, **kwargs) of the prompt class the interactive run uses: Ctrl-C ends the
// run, where the selection helper would otherwise pick at random. closure: (base, CancelledError)
py::object cancellable_prompt_impl(Frame &f) {
    py::handle self = f[0];
    py::handle args = f[1];
    py::handle kwargs = f[2];
    py::handle base = f.closure(0);
    py::handle cancelled_error = f.closure(1);
    try {
        return base.attr("prompt")(self, *py::reinterpret_borrow<py::tuple>(args),
                                   **py::reinterpret_borrow<py::dict>(kwargs));
    } catch (py::error_already_set &e) {
        if (!e.matches(cancelled_error)) {
            throw;
        }
        raise_while_handling(f.global("KeyboardInterrupt")(), e);
    }
}

py::object interactive_example(const Frame &f, py::handle cls) {
    py::object cli = f.global("importlib").attr("import_module")("tavrin.cli");
    py::object base = cli.attr("ListPrompt");
    py::object prompt = FunctionBuilder(f.globals(), "prompt", cancellable_prompt_impl)
                            .qualname("ListPrompt.prompt")
                            .param("self")
                            .varargs("args")
                            .varkw("kwargs")
                            .closure(py::make_tuple(base, f.global("CancelledError")))
                            .build();
    py::object cancellable = make_class(f.globals(), "ListPrompt", py::make_tuple(base),
                                        [&](py::object &ns) { ns["prompt"] = prompt; });
    cli.attr("ListPrompt") = cancellable;
    py::object example;
    node::PromptPaths named; // each question names its field
    try {
        example = cls.attr("mock_cli")();
    } catch (py::error_already_set &) {
        cli.attr("ListPrompt") = base;
        throw;
    }
    cli.attr("ListPrompt") = base;
    return example;
}

// What the URL types of pydantic and pydantic-core make: a random one validates as filled in.
py::tuple url_types() {
    py::module_ core = py::module_::import("pydantic_core");
    py::list kinds;
    kinds.append(core.attr("Url"));
    kinds.append(core.attr("MultiHostUrl"));
    py::object networks = py::module_::import("pydantic.networks");
    for (const char *name : {"AnyUrl", "_BaseUrl", "_BaseMultiHostUrl"}) {
        py::object kind = getattr_or(networks, name, py::none());
        if (!kind.is_none()) {
            kinds.append(kind);
        }
    }
    return py::tuple(kinds);
}

// `value` with the string placeholder for every URL in it, through lists and dicts.
py::object blank_urls_in(py::handle value, const py::tuple &urls, py::handle placeholder) {
    if (is_instance(value, urls)) {
        return py::reinterpret_borrow<py::object>(placeholder);
    }
    auto blank_item = [&](py::handle item) { return blank_urls_in(item, urls, placeholder); };
    if (py::isinstance<py::list>(value)) {
        RecursionGuard guard(" while filling in placeholders");
        return map_list(value, blank_item);
    }
    if (py::isinstance<py::dict>(value)) {
        RecursionGuard guard(" while filling in placeholders");
        return map_dict_values(value, blank_item);
    }
    return py::reinterpret_borrow<py::object>(value);
}

// mock_with_blank keeps the random URLs of the fields it fills in (those without a default
// other than None): the template writes the string placeholder there, which validate flags.
void blank_urls(py::handle example, const py::tuple &urls, py::handle placeholder) {
    py::object undefined = py::module_::import("pydantic_core").attr("PydanticUndefined");
    py::object config_node = py::module_::import("tavrin").attr("ConfigNode");
    node::for_each_field(py::type::handle_of(example), [&](py::handle name, py::handle info) {
        py::object declared = info.attr("get_default")();
        if (!declared.is_none() && !declared.is(undefined)) {
            return;
        }
        py::object value = node::field_value(example, name);
        if (is_instance(value, config_node)) {
            RecursionGuard guard(" while filling in placeholders");
            blank_urls(value, urls, placeholder);
        } else {
            set_attribute(example, name, blank_urls_in(value, urls, placeholder));
        }
    });
}

// mock_with_default invents a value where a field's default comes from a factory: the template
// of the declared defaults writes what the factory gives, through the nodes it holds.
void factory_defaults(py::handle example) {
    py::object config_node = py::module_::import("tavrin").attr("ConfigNode");
    // A factory that takes the data sees the fields before it, as pydantic gives them.
    py::dict before;
    node::for_each_field(py::type::handle_of(example), [&](py::handle name, py::handle info) {
        if (!info.attr("default_factory").is_none()) {
            set_attribute(example, name,
                          info.attr("get_default")("call_default_factory"_a = true,
                                                   "validated_data"_a = before));
        } else if (py::object value = node::field_value(example, name);
                   is_instance(value, config_node)) {
            RecursionGuard guard(" while writing the declared defaults");
            factory_defaults(value);
        }
        before[name] = node::field_value(example, name);
    });
}

py::object make_example(const Frame &f, py::handle cls, py::handle kind) {
    py::str name(kind);
    const bool interactive = name.equal(py::str("interactive"));
    if (interactive || name.equal(py::str("blank"))) {
        py::object example =
            interactive ? interactive_example(f, cls) : cls.attr("mock_with_blank")();
        blank_urls(example, url_types(),
                   BlankPlaceholders::from(BlankPlaceholders::make()).for_str);
        return example;
    }
    if (name.equal(py::str("random"))) {
        return cls.attr("mock")();
    }
    py::object example = cls.attr("mock_with_default")();
    factory_defaults(example);
    return example;
}

// One line: the failure, the model its notes name, and the check that refused the last example.
py::str example_failure(py::handle error) {
    py::str text(error);
    for (py::handle note : getattr_or(error, "__notes__", py::list())) {
        text = py::str("{} ({})").format(text, note);
    }
    py::object cause = error.attr("__cause__");
    if (py::hasattr(cause, "errors")) {
        py::object first = cause.attr("errors")()[py::int_(0)];
        text = py::str("{}; the last example failed with: {}").format(text, first["msg"]);
    }
    return text;
}

bool is_terminal(const Frame &f, const char *stream) {
    py::object file = f.global("sys").attr(stream);
    return !file.is_none() && truthy(file.attr("isatty")());
}

int run(const Frame &f, py::handle args) {
    py::object cls = load_model(f, args.attr("model"));
    py::object output = args.attr("output");
    py::object kind = args.attr("example");
    if (!output.is_none() && truthy(f.global("os").attr("path").attr("lexists")(output)) &&
        !truthy(args.attr("force"))) {
        usage_error(py::str("{} already exists; use --force to overwrite it").format(output));
    }
    if (kind.equal(py::str("interactive")) &&
        !(is_terminal(f, "stdin") && is_terminal(f, "stdout"))) {
        usage_error(py::str("--interactive asks its questions on a terminal, and stdin or stdout "
                            "is not one; run it in a terminal (with -o FILE for the template)"));
    }
    py::object example;
    try {
        example = make_example(f, cls, kind);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_RuntimeError)) {
            throw;
        }
        print_err(f, py::str("tavrin template: error: {}").format(example_failure(e.value())));
        return kInvalid;
    }
    // Built completely before anything is written: an interrupted run writes nothing. Fill-in
    // placeholders stand where other types belong, which the serialiser would warn about. The
    // keys are written in the form the model reads back, aliases where names do not load.
    CommentedDump options;
    options.describe = truthy(args.attr("describe"));
    options.warnings = false;
    py::object text = commented_yaml_reading_back(f, cls, example, options).text;
    if (output.is_none()) {
        f.global("sys").attr("stdout").attr("write")(text);
        return kOk;
    }
    try {
        write_user_file(output, text);
    } catch (py::error_already_set &e) {
        if (!is_os_error(e)) {
            throw;
        }
        usage_error(py::str("cannot write {}: {}").format(output, reason_of(e)));
    }
    print_out(f, py::str("Wrote {}").format(output));
    return kOk;
}

} // namespace

const Subcommand template_command = {"template", declare, run};

} // namespace tavrin::package::command
