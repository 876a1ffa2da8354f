// ConfigNode's example instances: random, filled with defaults, and templates with placeholders.
#include "package/node/members.h"

#include <string>

namespace tavrin::package::node {

using namespace rt;

namespace {

// Random data may break a model's own constraints; a few retries usually find valid data.
constexpr int MAX_RETRY_TIMES = 1000;

bool is_validation_error(Frame &f, py::error_already_set &e) {
    return e.matches(f.global("ValidationError"));
}

// None and pydantic's undefined marker both mean the field has no default worth keeping.
bool is_real_default(Frame &f, py::handle default_value) {
    return !default_value.is_none() &&
           !py::isinstance(default_value, f.global("PydanticUndefinedType"));
}

py::object field_items(py::handle instance) {
    return py::type::of(instance).attr("model_fields").attr("items")();
}

// A new polyfactory class for `cls`; with `use_defaults` it keeps every declared default and
// invents values only for the fields that have none.
py::object make_factory(Frame &f, py::handle cls, bool use_defaults) {
    py::dict ns;
    ns["__model__"] = cls;
    if (use_defaults) {
        ns["__use_defaults__"] = true;
    }
    // type() takes __module__ from the calling frame, and a native caller has none.
    ns["__module__"] = "tavrin.node";
    return f.global("type")("_Factory", py::make_tuple(f.global("ModelFactory")), std::move(ns));
}

std::string never_succeeded_message() {
    return "After trying " + std::to_string(MAX_RETRY_TIMES) + " times, mock never succeeded";
}

py::object mock_impl(Frame &f) {
    py::handle cls = f[0];
    py::object last_error;
    for (int attempt = 0; attempt < MAX_RETRY_TIMES; ++attempt) {
        try {
            return make_factory(f, cls, false)().attr("build")();
        } catch (py::error_already_set &e) {
            if (!is_validation_error(f, e)) {
                throw;
            }
            last_error = e.value();
        }
    }
    // The last rejection says which check the random data keep failing.
    py::object error = f.global("RuntimeError")(never_succeeded_message());
    error.attr("add_note")(
        py::str("model: {}.{}").format(cls.attr("__module__"), cls.attr("__qualname__")));
    raise_from(error, last_error);
}

bool is_exhausted_mock(Frame &f, py::error_already_set &e) {
    return e.matches(f.global("RuntimeError")) &&
           py::str(e.value()).equal(py::str(never_succeeded_message()));
}

bool every_field_has_default(py::handle cls) {
    for (py::handle info : cls.attr("model_fields").attr("values")()) {
        if (truthy(info.attr("is_required")())) {
            return false;
        }
    }
    return true;
}

// Where random data never meet a model's cross-field checks, its defaults often do: an example
// from the defaults, random only where a field has none. Null when that fails validation too.
py::object mock_from_defaults(Frame &f, py::handle cls) {
    const int attempts = every_field_has_default(cls) ? 1 : MAX_RETRY_TIMES;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            return make_factory(f, cls, true)().attr("build")();
        } catch (py::error_already_set &e) {
            if (!is_validation_error(f, e)) {
                throw;
            }
        }
    }
    return py::object();
}

// closure: (cls,)
py::object mock_with_default_no_validation_impl(Frame &f) {
    py::handle cls = f.closure(0);
    py::object result = cls.attr("mock")();
    for (py::handle item : field_items(result)) {
        py::object field_name = item[py::int_(0)];
        py::object field_info = item[py::int_(1)];
        py::object default_value = field_info.attr("get_default")();
        if (is_real_default(f, default_value)) {
            py::setattr(result, field_name, default_value);
            continue;
        }
        py::object field_value = py::getattr(result, field_name);
        if (py::isinstance(field_value, f.global("ConfigNode"))) {
            py::setattr(result, field_name, field_value.attr("mock_with_default")());
        }
    }
    return result;
}

py::object mock_with_default_impl(Frame &f) {
    py::handle cls = f[0];
    py::object no_validation =
        FunctionBuilder(f.globals(), "_mock_with_default_no_validation",
                        mock_with_default_no_validation_impl)
            .qualname("ConfigNode.mock_with_default.<locals>._mock_with_default_no_validation")
            .closure(py::make_tuple(cls))
            .build();
    for (int attempt = 0; attempt < MAX_RETRY_TIMES; ++attempt) {
        try {
            py::object result = no_validation();
            return cls.attr("model_validate")(result);
        } catch (py::error_already_set &e) {
            if (is_validation_error(f, e)) {
                continue;
            }
            if (!is_exhausted_mock(f, e)) {
                throw;
            }
            HandlingScope handling(e);
            if (py::object from_defaults = mock_from_defaults(f, cls)) {
                return from_defaults;
            }
            throw;
        }
    }
    f.global("logger").attr("warning")("mock_with_default failed, use mock instead!");
    return cls.attr("mock")();
}

py::object mock_with_blank_impl(Frame &f) {
    py::object result = f[0].attr("mock_with_default")();
    for (py::handle item : field_items(result)) {
        py::object field_name = item[py::int_(0)];
        py::object field_info = item[py::int_(1)];
        py::object default_value = field_info.attr("get_default")();
        if (is_real_default(f, default_value)) {
            continue;
        }
        py::object field_value = py::getattr(result, field_name);
        if (py::isinstance(field_value, f.global("ConfigNode"))) {
            py::setattr(result, field_name, field_value.attr("mock_with_blank")());
        } else {
            py::object new_value = f.global("get_blank_repr_for_field")(field_value);
            py::setattr(result, field_name, new_value);
        }
    }
    return result;
}

} // namespace

py::object mock(const ModuleBody &m) {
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
