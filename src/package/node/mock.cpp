// ConfigNode's example instances: random, filled with defaults, and templates with placeholders.
#include "package/node/members.h"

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

py::object mock_impl(Frame &f) {
    py::handle cls = f[0];
    for (int attempt = 0; attempt < MAX_RETRY_TIMES; ++attempt) {
        try {
            py::dict ns;
            ns["__model__"] = cls;
            // type() takes __module__ from the calling frame, and a native caller has none.
            ns["__module__"] = "tavrin.node";
            py::object factory = f.global("type")(
                "_Factory", py::make_tuple(f.global("ModelFactory")), std::move(ns));
            return factory().attr("build")();
        } catch (py::error_already_set &e) {
            if (!is_validation_error(f, e)) {
                throw;
            }
        }
    }
    raise(PyExc_RuntimeError,
          "After trying " + std::to_string(MAX_RETRY_TIMES) + " times, mock never succeeded");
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
            if (!is_validation_error(f, e)) {
                throw;
            }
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
