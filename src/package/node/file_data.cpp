// A configuration as the data its YAML file holds: pydantic's python-mode dump, with what YAML
// cannot hold in its JSON form.
#include "package/node/file_data.h"

#include "runtime/runtime.h"

#include <exception>

namespace tavrin::package::node {

using namespace rt;

namespace {

const char *const kWhere = " while converting a configuration for its file";

// The types the conversion tells apart, read from their modules once per conversion.
struct Types {
    py::object date, datetime, utc, secrets;

    Types() {
        py::module_ dates = py::module_::import("datetime");
        date = dates.attr("date");
        datetime = dates.attr("datetime");
        utc = dates.attr("timezone").attr("utc");
        py::module_ pydantic = py::module_::import("pydantic");
        py::list kinds;
        for (const char *name : {"SecretStr", "SecretBytes", "Secret"}) {
            py::object kind = getattr_or(pydantic, name, py::none());
            if (!kind.is_none()) {
                kinds.append(kind);
            }
        }
        secrets = py::tuple(kinds);
    }
};

// Raised inside the walk when a value needs its JSON form and the walk has none yet.
struct NeedsJsonForm : std::exception {};

class Converter {
public:
    Converter(const Types &types, py::handle json_form) : t_(types), json_form_(json_form) {}

    py::object value(py::handle value, py::handle json) const;

private:
    // True for a scalar that YAML holds as itself, as a value or as a key.
    bool holds_itself(py::handle value) const;
    py::object scalar(py::handle value) const;
    py::object mapping(py::handle value, py::handle json) const;
    py::object sequence(py::handle items, py::handle json) const;
    py::object json_form_of(py::handle value, py::handle json) const;

    const Types &t_;
    py::handle json_form_; // the whole JSON-mode dump, null until a value needs it
};

bool Converter::holds_itself(py::handle value) const {
    if (value.is_none() || is_bool(value) || is_exact_int(value) || is_exact_float(value) ||
        is_exact_str(value) || PyBytes_CheckExact(value.ptr())) {
        return true;
    }
    py::handle type = py::type::handle_of(value);
    return type.is(t_.date) || type.is(t_.datetime);
}

py::object Converter::json_form_of(py::handle value, py::handle json) const {
    if (json) {
        return py::reinterpret_borrow<py::object>(json);
    }
    if (!json_form_) {
        throw NeedsJsonForm{};
    }
    // Where the two dumps do not line up, the value's own JSON form.
    static const Name to_jsonable_python("to_jsonable_python");
    return call(attribute(py::module_::import("pydantic_core"), to_jsonable_python), value);
}

py::object Converter::scalar(py::handle value) const {
    static const Name utcoffset("utcoffset"), seconds("seconds"), microseconds("microseconds"),
        astimezone("astimezone");
    if (!py::type::handle_of(value).is(t_.datetime)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    // A YAML timestamp's offset has hours and minutes only.
    py::object offset = call_method(value, utcoffset);
    if (!offset.is_none() && (attribute(offset, seconds).cast<long>() % 60 != 0 ||
                              attribute(offset, microseconds).cast<long>() != 0)) {
        return call_method(value, astimezone, t_.utc);
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object Converter::mapping(py::handle value, py::handle json) const {
    RecursionGuard guard(kWhere);
    const bool parallel = json && PyDict_Check(json.ptr()) && py::len(json) == py::len(value);
    py::dict result;
    py::dict json_items = parallel ? py::reinterpret_borrow<py::dict>(json) : py::dict();
    auto json_at = json_items.begin();
    for (auto entry : py::reinterpret_borrow<py::dict>(value)) {
        py::handle json_key, json_value;
        if (parallel) {
            json_key = json_at->first;
            json_value = json_at->second;
            ++json_at;
        }
        py::object key = holds_itself(entry.first) ? py::reinterpret_borrow<py::object>(entry.first)
                                                   : json_form_of(entry.first, json_key);
        set_item(result, key, this->value(entry.second, json_value));
    }
    return std::move(result);
}

py::object Converter::sequence(py::handle items, py::handle json) const {
    RecursionGuard guard(kWhere);
    py::list values = PyList_CheckExact(items.ptr())
                          ? py::reinterpret_borrow<py::list>(items)
                          : py::list(py::reinterpret_borrow<py::object>(items));
    const bool parallel = json && PyList_Check(json.ptr()) && py::len(json) == py::len(values);
    py::list result;
    for (size_t i = 0; i < py::len(values); ++i) {
        py::handle json_item = parallel ? py::handle(PyList_GET_ITEM(json.ptr(), i)) : py::handle();
        result.append(value(values[i], json_item));
    }
    return std::move(result);
}

py::object Converter::value(py::handle value, py::handle json) const {
    if (holds_itself(value)) {
        return scalar(value);
    }
    if (PyDict_Check(value.ptr())) {
        return mapping(value, json);
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PyAnySet_Check(value.ptr())) {
        return sequence(value, json);
    }
    if (is_instance(value, t_.secrets)) {
        static const Name get_secret_value("get_secret_value");
        return this->value(call_method(value, get_secret_value), json);
    }
    return json_form_of(value, json);
}

} // namespace

FileData file_data(py::handle instance) {
    static const Name model_dump("model_dump");
    static const Keywords by_alias{"by_alias"}, json_mode{"mode", "by_alias"};
    Types types;
    FileData result;
    result.dump = call_method(instance, model_dump, by_alias, py::bool_(true));
    try {
        result.data = Converter(types, py::handle()).value(result.dump, py::handle());
    } catch (const NeedsJsonForm &) {
        // Only configurations holding such values pay for the second dump.
        py::object json =
            call_method(instance, model_dump, json_mode, py::str("json"), py::bool_(true));
        result.data = Converter(types, json).value(result.dump, json);
    }
    return result;
}

} // namespace tavrin::package::node
