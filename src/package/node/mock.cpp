// ConfigNode's example instances: random, filled with defaults, and templates with placeholders.
#include "package/node/members.h"
#include "package/node/model_fields.h"

#include <string>

namespace tavrin::package::node {

using namespace rt;

namespace {

// Random data may break a model's own constraints; a few retries usually find valid data.
constexpr int MAX_RETRY_TIMES = 1000;

// Matches against whatever `ValidationError` the module globals bind when called. Callers retry on
// a rejected example and rethrow any other failure unchanged.
bool is_validation_error(Frame &f, py::error_already_set &e) {
    static const Name validation_error("ValidationError");
    return e.matches(f.global(validation_error));
}

// None and pydantic's undefined marker both mean the field has no default worth keeping.
bool is_real_default(Frame &f, py::handle default_value) {
    static const Name undefined_type("PydanticUndefinedType");
    // Both tests must pass, so a field declared `= None` counts as having no default.
    // mock_with_default leaves its value as mocked, and mock_with_blank blanks it.
    return !default_value.is_none() && !is_instance(default_value, f.global(undefined_type));
}

// `info.get_default()`.
py::object default_of(py::handle field_info) {
    static const Name get_default("get_default");
    return call_method(field_info, get_default);
}

// True for ConfigNode and for instances of any subclass. mock_with_default and mock_with_blank use
// it to recurse into nested nodes instead of keeping their generated contents.
bool is_node(Frame &f, py::handle value) {
    static const Name config_node("ConfigNode");
    return is_instance(value, f.global(config_node));
}

// A new polyfactory class for `cls`; with `use_defaults` it keeps every declared default and
// invents values only for the fields that have none.
py::object make_factory(Frame &f, py::handle cls, bool use_defaults) {
    static const Name type("type"), model_factory("ModelFactory");
    // The namespace of the new factory class; `__model__` names the pydantic model it builds.
    py::dict ns;
    ns["__model__"] = cls;
    if (use_defaults) {
        // Left unset otherwise, so the factory's own setting applies and every field gets a
        // generated value.
        ns["__use_defaults__"] = true;
    }
    // type() takes __module__ from the calling frame, and a native caller has none.
    ns["__module__"] = "tavrin.node";
    // Equivalent to `type("_Factory", (ModelFactory,), ns)`, so each call yields a fresh subclass.
    return call(f.global(type), py::str("_Factory"), py::make_tuple(f.global(model_factory)), ns);
}

// `make_factory(...)().build()`: one example, validated by the model.
py::object build_example(Frame &f, py::handle cls, bool use_defaults) {
    static const Name build("build");
    // The factory class is instantiated and `build` is called on that instance. A ValidationError
    // from the model propagates to the caller's retry loop.
    return call_method(call(make_factory(f, cls, use_defaults)), build);
}

std::string never_succeeded_message() {
    // With MAX_RETRY_TIMES at 1000 this reads "After trying 1000 times, mock never succeeded".
    // is_exhausted_mock compares against this exact text, so both depend on one function.
    return "After trying " + std::to_string(MAX_RETRY_TIMES) + " times, mock never succeeded";
}

// `f[0]` is the class the classmethod is bound to. Each attempt builds a fresh random example, and
// only a ValidationError leads to another attempt.
py::object mock_impl(Frame &f) {
    static const Name runtime_error("RuntimeError"), add_note("add_note"), format("format"),
        module("__module__"), qualname("__qualname__");
    py::handle cls = f[0];
    py::object last_error;
    for (int attempt = 0; attempt < MAX_RETRY_TIMES; ++attempt) {
        py::object example;
        std::optional<py::error_already_set> failed =
            failure_of([&] { example = build_example(f, cls, false); });
        if (!failed) {
            return example;
        }
        if (!is_validation_error(f, *failed)) {
            throw *failed;
        }
        // Only the latest rejection is kept; earlier ones are dropped.
        last_error = failed->value();
    }
    // The last rejection says which check the random data keep failing.
    py::object error = call(f.global(runtime_error), py::str(never_succeeded_message()));
    // The note names the model as module plus qualname, for example "model: app.config.Server".
    call_method(error, add_note,
                call_method(py::str("model: {}.{}"), format, attribute(cls, module),
                            attribute(cls, qualname)));
    // Raises the RuntimeError chained from the last ValidationError, as `raise error from
    // last_error` would.
    raise_from(error, last_error);
}

// Recognises mock_impl's final error by both type and exact message, so that an unrelated
// RuntimeError is rethrown rather than treated as exhaustion.
bool is_exhausted_mock(Frame &f, py::error_already_set &e) {
    static const Name runtime_error("RuntimeError");
    return e.matches(f.global(runtime_error)) &&
           py::str(e.value()).equal(py::str(never_succeeded_message()));
}

bool every_field_has_default(py::handle cls) {
    static const Name is_required("is_required");
    // An empty model has no required field, so it yields true.
    bool all = true;
    for_each_field(cls, [&](py::handle, py::handle info) {
        // Once a required field is seen, `&&` stops calling `is_required` for the remaining
        // fields.
        all = all && !truthy(call_method(info, is_required));
    });
    return all;
}

// Where random data never meet a model's cross-field checks, its defaults often do: an example
// from the defaults, random only where a field has none. Null when that fails validation too.
py::object mock_from_defaults(Frame &f, py::handle cls) {
    // When every field is defaulted, an attempt has nothing random in it and would fail the same
    // way again, so one try is enough. Otherwise the generated values get the full budget.
    const int attempts = every_field_has_default(cls) ? 1 : MAX_RETRY_TIMES;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        py::object example;
        std::optional<py::error_already_set> failed =
            failure_of([&] { example = build_example(f, cls, true); });
        if (!failed) {
            return example;
        }
        if (!is_validation_error(f, *failed)) {
            throw *failed;
        }
    }
    // A null object tells mock_with_default_impl to rethrow the exhaustion error it is handling.
    return py::object();
}

// closure: (cls,)
py::object mock_with_default_no_validation_impl(Frame &f) {
    static const Name mock("mock"), mock_with_default("mock_with_default");
    py::handle cls = f.closure(0);
    // `cls.mock()` is the random starting point. Its exhaustion RuntimeError reaches
    // mock_with_default_impl, which handles it.
    py::object result = call_method(cls, mock);
    for_each_field(py::type::handle_of(result), [&](py::handle name, py::handle info) {
        py::object default_value = default_of(info);
        if (is_real_default(f, default_value)) {
            // A real default replaces the generated value, and a node held there is not visited.
            set_attribute(result, name, default_value);
            return;
        }
        py::object value = field_value(result, name);
        // A field without a real default keeps its generated value, except that a nested node is
        // refilled through its own mock_with_default.
        if (is_node(f, value)) {
            set_attribute(result, name, call_method(value, mock_with_default));
        }
    });
    return result;
}

py::object mock_with_default_impl(Frame &f) {
    static const Name model_validate("model_validate"), logger("logger"), warning("warning"),
        mock("mock");
    py::handle cls = f[0];
    // A Python function that carries `cls` in its closure, named as if it were nested inside
    // ConfigNode.mock_with_default.
    py::object no_validation =
        FunctionBuilder(f.globals(), "_mock_with_default_no_validation",
                        mock_with_default_no_validation_impl)
            .qualname("ConfigNode.mock_with_default.<locals>._mock_with_default_no_validation")
            .closure(py::make_tuple(cls))
            .build();
    for (int attempt = 0; attempt < MAX_RETRY_TIMES; ++attempt) {
        py::object instance;
        std::optional<py::error_already_set> failed = failure_of([&] {
            py::object result = call(no_validation);
            // Defaults copied over random values can break cross-field checks together, so the
            // assembled object is validated again here.
            instance = call_method(cls, model_validate, result);
        });
        if (!failed) {
            return instance;
        }
        if (is_validation_error(f, *failed)) {
            // A rejected combination is retried from a new random base.
            continue;
        }
        if (!is_exhausted_mock(f, *failed)) {
            throw *failed;
        }
        HandlingScope handling(*failed);
        // When plain random data never validated, an example built from the declared defaults is
        // tried instead.
        if (py::object from_defaults = mock_from_defaults(f, cls)) {
            return from_defaults;
        }
        throw *failed;
    }
    // After every combination was rejected, a plain random example is returned, with a warning
    // sent through the module's logger.
    call_method(f.global(logger), warning, py::str("mock_with_default failed, use mock instead!"));
    return call_method(cls, mock);
}

py::object mock_with_blank_impl(Frame &f) {
    static const Name mock_with_default("mock_with_default"), mock_with_blank("mock_with_blank"),
        get_blank_repr_for_field("get_blank_repr_for_field");
    py::handle cls = f[0];
    // Defaulted fields already hold their defaults here and are skipped. Every other field becomes
    // a blank template: nested nodes recurse, and other values go through
    // get_blank_repr_for_field.
    py::object result = call_method(cls, mock_with_default);
    for_each_field(py::type::handle_of(result), [&](py::handle name, py::handle info) {
        if (is_real_default(f, default_of(info))) {
            return;
        }
        py::object value = field_value(result, name);
        if (is_node(f, value)) {
            set_attribute(result, name, call_method(value, mock_with_blank));
        } else {
            set_attribute(result, name, call(f.global(get_blank_repr_for_field), value));
        }
    });
    return result;
}

} // namespace

py::object mock(const ModuleBody &m) {
    // Each builder defines `ConfigNode.<name>` taking `cls`; make_config_node wraps the result in
    // `classmethod`.
    return method(m, "mock", mock_impl)
        .doc("Mock a model instance.")
        .param("cls")
        .returns(py::str("ConfigNode"))
        .build();
}

py::object mock_with_default(const ModuleBody &m) {
    return method(m, "mock_with_default", mock_with_default_impl)
        .doc("Mock a model instance, fill the fields with default values if they really have.")
        .param("cls")
        .returns(py::str("ConfigNode"))
        .build();
}

py::object mock_with_blank(const ModuleBody &m) {
    // The warning lines stand four spaces deeper than the rest, as written in the source.
    return method(m, "mock_with_blank", mock_with_blank_impl)
        .doc(method_doc({"Mock a model instance,",
                         "if fields have default values, fill in with default values,",
                         "or fill in a string to represent blank.", "",
                         "WARNING:", "    THIS RESULT IS NOT A VALID MODEL INSTANCE!",
                         "    ONLY USE IT FOR DUMPING DATA!"}))
        .param("cls")
        .returns(py::str("ConfigNode"))
        .build();
}

} // namespace tavrin::package::node
