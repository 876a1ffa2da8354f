// ConfigNode.model_validate_yaml: read one YAML file and validate it into the class called on.
#include "package/node/error_places.h"
#include "package/node/members.h"
#include "package/node/settings_env.h"
#include "runtime/text.h"
#include "yaml/read.h"

#include <string>
#include <vector>

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

// An exception raised by __exit__ while it handles `caught` chains to it, as inside `except`.
py::object call_exit(const py::object &exit, py::error_already_set &caught) {
    static const Name traceback("__traceback__"), context("__context__");
    py::object result;
    std::optional<py::error_already_set> raised = failure_of([&] {
        result = call(exit, caught.type(), caught.value(), attribute(caught.value(), traceback));
    });
    if (raised) {
        if (!raised->value().is(caught.value()) && attribute(raised->value(), context).is_none()) {
            set_attribute(raised->value(), context, caught.value());
        }
        throw *raised;
    }
    return result;
}

// `type(manager).name` bound to `manager`, as the with statement finds __enter__ and __exit__;
// null when the type has no such attribute.
py::object special_method(const py::object &manager, py::handle type, const char *name) {
    static const Name get("__get__");
    py::object descriptor = getattr_or(type, name, py::handle());
    return descriptor ? call_method(descriptor, get, manager, type) : descriptor;
}

[[noreturn]] void not_a_context_manager(py::handle type, const char *missing) {
    static const Name name_attr("__name__");
    const std::string type_name = attribute(type, name_attr).cast<std::string>();
    raise(PyExc_TypeError,
          "'" + type_name + "' object does not support the context manager protocol" + missing);
}

// `with manager as value: body(value)`, as the statement runs it: __enter__ and __exit__ are
// found on the type, __exit__ runs on every way out, and a true result of it swallows the error
// (the result is then null, as a variable the block never assigned).
template <class Body> py::object with_block(const py::object &manager, Body &&body) {
    py::handle type = py::type::handle_of(manager);
    py::object enter = special_method(manager, type, "__enter__");
    if (!enter) {
        not_a_context_manager(type, "");
    }
    py::object exit = special_method(manager, type, "__exit__");
    if (!exit) {
        not_a_context_manager(type, " (missed __exit__ method)");
    }
    py::object value = call(enter);
    py::object result;
    if (std::optional<py::error_already_set> failed = failure_of([&] { result = body(value); })) {
        if (!truthy(call_exit(exit, *failed))) {
            throw *failed;
        }
        return py::object();
    }
    call(exit, py::none(), py::none(), py::none());
    return result;
}

// One note per error of a failed validation, `name:line:col: loc: message`, placed in `text`
// (None when the text is gone), or `environment variable NAME: loc: message` where the value
// came from the environment. The error itself passes on unchanged, with or without notes.
void add_notes(Frame &f, py::handle name, py::handle text, const SettingsEnvironment &environment,
               py::error_already_set &e) {
    static const Name errors_name("errors"), yaml("yaml"), add_note("add_note");
    py::list from_file;
    std::vector<std::pair<py::object, py::list>> from_environment;
    for_each(call_method(e.value(), errors_name), [&](py::handle error) {
        py::object variable = environment.variable_at(item(error, py::str("loc")));
        if (!variable) {
            from_file.append(error);
            return;
        }
        py::list alone;
        alone.append(error);
        from_environment.emplace_back(add(py::str("environment variable "), variable), alone);
    });
    for (const Finding &finding : place_errors(f.global(yaml), text, from_file)) {
        call_method(e.value(), add_note, finding_text(name, finding));
    }
    for (const auto &[variable, errors] : from_environment) {
        for (const Finding &finding : place_errors(f.global(yaml), py::none(), errors)) {
            call_method(e.value(), add_note, finding_text(variable, finding));
        }
    }
}

// The notes of a file's errors, from its text read again: only failed loads pay for it.
void add_places_as_notes(Frame &f, py::handle yaml_path, py::handle encoding,
                         const SettingsEnvironment &environment, py::error_already_set &e) {
    static const Name open("open"), read("read"), format("format");
    static const Keywords with_encoding{"encoding"};
    py::object text = py::none();
    std::optional<py::error_already_set> failed = failure_of([&] {
        py::object file = call(f.global(open), with_encoding, yaml_path, py::str("r"), encoding);
        text = with_block(file, [](const py::object &opened) { return call_method(opened, read); });
    });
    // The file changed or vanished since it was read: the notes then have no place.
    if (failed && !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    add_notes(f, call(f.global(format), yaml_path, py::str("")),
              failed ? py::object(py::none()) : text, environment, e);
}

// `cls.model_validate(data, strict=strict, context=context)`; a ValidationError gets its notes
// from `notes` before it passes on.
template <class Notes>
py::object validated(Frame &f, py::handle cls, py::handle data, py::handle strict,
                     py::handle context, Notes &&notes) {
    static const Name model_validate("model_validate"), validation_error("ValidationError");
    static const Keywords validation_options{"strict", "context"};
    py::object instance;
    std::optional<py::error_already_set> failed = failure_of([&] {
        instance = call_method(cls, model_validate, validation_options, data, strict, context);
    });
    if (!failed) {
        return instance;
    }
    if (failed->matches(f.global(validation_error))) {
        notes(*failed);
    }
    throw *failed;
}

// `yaml.YAMLError(prefix + format(what) + " failed to load: " + format(error))`, raised while
// `error` is handled.
[[noreturn]] void failed_to_load(Frame &f, const char *prefix, py::handle what,
                                 py::error_already_set &error) {
    static const Name yaml("yaml"), yaml_error("YAMLError"), format_name("format");
    py::object error_type = attribute(f.global(yaml), yaml_error);
    py::object format = f.global(format_name);
    py::object message = add(py::str(prefix), call(format, what, py::str("")));
    message = add(message, py::str(" failed to load: "));
    message = add(message, call(format, error.value(), py::str("")));
    raise_while_handling(call(error_type, message), error);
}

py::object model_validate_yaml_impl(Frame &f) {
    static const Name open("open"), yaml("yaml"), exception("Exception");
    static const Keywords with_encoding{"encoding"};
    py::handle cls = f[0], yaml_path = f.path_argument(1), encoding = f[2], strict = f[3],
               context = f[4];

    py::object file = call(f.global(open), with_encoding, yaml_path, py::str("r"), encoding);
    py::object data = with_block(file, [&](const py::object &opened) -> py::object {
        py::object loaded;
        std::optional<py::error_already_set> failed =
            failure_of([&] { loaded = load_yaml(f.global(yaml), opened, AliasBudget::Model); });
        if (!failed) {
            return loaded;
        }
        if (!failed->matches(f.global(exception))) {
            throw *failed;
        }
        failed_to_load(f, "Yaml file ", yaml_path, *failed);
    });
    if (!data) {
        raise(PyExc_UnboundLocalError,
              "cannot access local variable 'data' where it is not associated with a value");
    }
    // A settings class ranks its environment above the file.
    SettingsEnvironment environment(cls);
    return validated(f, cls, environment.over(data), strict, context,
                     [&](py::error_already_set &e) {
                         add_places_as_notes(f, yaml_path, encoding, environment, e);
                     });
}

py::object model_validate_yaml_text_impl(Frame &f) {
    static const Name yaml("yaml"), exception("Exception");
    py::str text = f.str_argument(1);
    py::handle cls = f[0], name = f[2], strict = f[3], context = f[4];
    py::object data;
    std::optional<py::error_already_set> failed =
        failure_of([&] { data = load_yaml(f.global(yaml), text); });
    if (failed) {
        if (!failed->matches(f.global(exception))) {
            throw *failed;
        }
        failed_to_load(f, "Yaml text ", name, *failed);
    }
    SettingsEnvironment environment(cls);
    return validated(f, cls, environment.over(data), strict, context,
                     [&](py::error_already_set &e) { add_notes(f, name, text, environment, e); });
}

} // namespace

py::object model_validate_yaml(const ModuleBody &m) {
    py::object path_or_str = m.get("Union")[py::make_tuple(m.get("Path"), m.get("str"))];
    py::object context_type = m.get("dict")[py::make_tuple(m.get("str"), m.get("Any"))];
    return method(m, "model_validate_yaml", model_validate_yaml_impl)
        .doc(method_doc({"Validate a pydantic model instance from a yaml file.", "",
                         "Args:", "- yaml_path: The path of the yaml file to validate.",
                         "- encoding: The encoding of the yaml file.",
                         "- strict: Whether to raise an exception on invalid fields.",
                         "- context: Additional context to pass to the validator.", "",
                         "Raises:", "- YAMLError: If the yaml file could not be parsed.",
                         "- ValidationError: If the object could not be validated.", "",
                         "Returns:", "- The validated model instance."}))
        .param("cls", m.get("type")[py::str("ConfigNode")])
        .param("yaml_path", path_or_str)
        .kwonly("encoding", m.get("str"), py::str("utf-8"))
        .kwonly("strict", m.get("bool"), py::none())
        .kwonly("context", context_type, py::none())
        .returns(py::str("ConfigNode"))
        .build();
}

py::object model_validate_yaml_text(const ModuleBody &m) {
    py::object context_type = m.get("dict")[py::make_tuple(m.get("str"), m.get("Any"))];
    return method(m, "model_validate_yaml_text", model_validate_yaml_text_impl)
        .doc(method_doc({"Validate a pydantic model instance from yaml text.", "",
                         "Args:", "- text: The yaml text to validate.",
                         "- name: The name that error messages and notes give the text.",
                         "- strict: Whether to raise an exception on invalid fields.",
                         "- context: Additional context to pass to the validator.", "",
                         "Raises:", "- YAMLError: If the text could not be parsed.",
                         "- ValidationError: If the object could not be validated.", "",
                         "Returns:", "- The validated model instance."}))
        .param("cls", m.get("type")[py::str("ConfigNode")])
        .param("text", m.get("str"))
        .kwonly("name", m.get("str"), py::str("<string>"))
        .kwonly("strict", m.get("bool"), py::none())
        .kwonly("context", context_type, py::none())
        .returns(py::str("ConfigNode"))
        .build();
}

} // namespace tavrin::package::node
