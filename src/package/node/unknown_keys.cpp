// The keys of a configuration's data that its models ignore (pydantic's extra="ignore").
#include "package/node/unknown_keys.h"

#include "package/node/model_fields.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

bool config_says(py::handle config, const char *name, bool otherwise) {
    // A missing key and an explicit None both fall back to `otherwise`.
    py::object value = config.attr("get")(name);
    return value.is_none() ? otherwise : truthy(value);
}

// The keys a model reads from its input, each with the field it fills: the validation alias
// or alias, and the name too where the model reads names.
py::dict keys_read(py::handle cls) {
    py::object config = cls.attr("model_config");
    // Aliases are read unless turned off; names only when validate_by_name or populate_by_name
    // says so.
    const bool by_alias = config_says(config, "validate_by_alias", true);
    const bool by_name = config_says(config, "validate_by_name", false) ||
                         config_says(config, "populate_by_name", false);
    py::dict read;
    for_each_field(cls, [&](py::handle name, py::handle info) {
        py::list aliases;
        py::object alias = info.attr("validation_alias");
        // validation_alias may be a str, an AliasChoices, whose choices are strs or paths, or an
        // AliasPath. A path contributes only its first step, the key at this level. Failing all of
        // these, the plain alias is used.
        if (py::isinstance<py::str>(alias)) {
            aliases.append(alias);
        } else if (py::hasattr(alias, "choices")) {
            for (py::handle choice : alias.attr("choices")) {
                aliases.append(py::isinstance<py::str>(choice)
                                   ? py::reinterpret_borrow<py::object>(choice)
                                   : py::object(choice.attr("path")[py::int_(0)]));
            }
        } else if (py::hasattr(alias, "path")) {
            aliases.append(alias.attr("path")[py::int_(0)]);
        } else if (!info.attr("alias").is_none()) {
            aliases.append(info.attr("alias"));
        }
        if (by_alias) {
            for (py::handle key : aliases) {
                read[key] = name;
            }
        }
        // The field name is also read when no alias exists. Field "port" with alias "Port" and
        // by_name false gives {"Port": "port"}.
        if (aliases.empty() || by_name) {
            read[name] = name;
        }
    });
    return read;
}

class UnknownKeys {
public:
    // Entries are appended to the caller's list in the order the data's keys are visited.
    explicit UnknownKeys(py::list &found) : found_(found) {}

    void value(py::handle instance, py::handle data, const py::list &loc) {
        py::object base_model = py::module_::import("pydantic").attr("BaseModel");
        RecursionGuard guard(" while looking for unknown keys");
        if (is_instance(instance, base_model) && py::isinstance<py::dict>(data)) {
            model(instance, py::reinterpret_borrow<py::dict>(data), loc);
        } else if ((py::isinstance<py::list>(instance) || py::isinstance<py::tuple>(instance)) &&
                   py::isinstance<py::list>(data) && py::len(instance) == py::len(data)) {
            for (size_t i = 0; i < py::len(data); ++i) {
                value(instance[py::int_(i)], data[py::int_(i)], extended(loc, py::int_(i)));
            }
        } else if (py::isinstance<py::dict>(instance) && py::isinstance<py::dict>(data) &&
                   py::len(instance) == py::len(data)) {
            // A validated dict keeps the order of the data it came from.
            py::list values = py::reinterpret_borrow<py::dict>(instance).attr("values")();
            size_t i = 0;
            for (auto item : py::reinterpret_borrow<py::dict>(data)) {
                value(values[py::int_(i++)], item.second, extended(loc, item.first));
            }
        }
    }

private:
    // A fresh copy, so sibling locs never share one list.
    static py::list extended(const py::list &loc, py::handle name) {
        py::list longer;
        for (py::handle part : loc) {
            longer.append(part);
        }
        longer.append(name);
        return longer;
    }

    void model(py::handle instance, const py::dict &data, const py::list &loc) {
        py::handle cls = py::type::handle_of(instance);
        py::object extra = cls.attr("model_config").attr("get")("extra");
        // A missing extra counts as "ignore", pydantic's default; "allow" and "forbid" report
        // nothing.
        const bool ignores = extra.is_none() || extra.equal(py::str("ignore"));
        py::dict read = keys_read(cls);
        // The same list of read keys goes into every unknown-key entry of this model.
        py::list fields;
        for (auto item : read) {
            fields.append(item.first);
        }
        for (auto item : data) {
            if (read.contains(item.first)) {
                // A read key recurses into the field it fills, looked up by the field name that
                // read maps it to.
                value(field_value(instance, read[item.first]), item.second,
                      extended(loc, item.first));
            } else if (ignores) {
                py::dict entry;
                entry["type"] = py::str("unknown_key");
                entry["loc"] = py::tuple(extended(loc, item.first));
                entry["msg"] = py::str("unknown key");
                // The top model is named by its class; a nested one by its dotted loc, such as
                // "servers.0".
                entry["owner"] = loc.empty() ? py::object(cls.attr("__name__")) : dotted(loc);
                entry["fields"] = fields;
                found_.append(entry);
            }
        }
    }

    static py::str dotted(const py::list &loc) {
        py::list parts;
        for (py::handle part : loc) {
            parts.append(py::str(part));
        }
        return py::str(".").attr("join")(parts);
    }

    py::list &found_;
};

} // namespace

py::list unknown_keys(py::handle instance, py::handle data) {
    py::list found;
    // Starts with an empty loc, so unknown keys at the top are owned by the instance's class name.
    UnknownKeys(found).value(instance, data, py::list());
    return found;
}

} // namespace tavrin::package::node
