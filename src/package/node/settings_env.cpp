// Environment variables laid over a file's data for a configuration that is also a BaseSettings.
#include "package/node/settings_env.h"

#include "runtime/runtime.h"
#include "runtime/text.h"

#include <string>
#include <vector>

namespace tavrin::package::node {

using namespace rt;

namespace {

py::object config_value(py::handle config, const char *key, py::handle fallback) {
    static const Name get("get");
    // model_config is dict-like; `get` returns the fallback when the key is absent.
    return call_method(config, get, py::str(key), fallback);
}

// `base` updated by `values`, nested dicts merged, neither of them changed.
py::object deep_update(py::handle base, py::handle values) {
    // Merging happens only when both are dicts. Otherwise `values` wins outright, so an
    // environment scalar replaces a file's dict and the other way round.
    if (!PyDict_Check(base.ptr()) || !PyDict_Check(values.ptr())) {
        return py::reinterpret_borrow<py::object>(values);
    }
    RecursionGuard guard(" while merging the environment");
    py::dict result;
    // Copying `base` first leaves both inputs unchanged. The result keeps base's key order, with
    // keys new in `values` appended.
    for (auto item : py::reinterpret_borrow<py::dict>(base)) {
        set_item(result, item.first, item.second);
    }
    for (auto item : py::reinterpret_borrow<py::dict>(values)) {
        // A key in both recurses: {"db": {"host": "a", "port": 1}} under {"db": {"port": 2}} gives
        // {"db": {"host": "a", "port": 2}}.
        py::object before = exact_dict_get(result, item.first, py::handle());
        set_item(result, item.first,
                 before ? deep_update(before, item.second)
                        : py::reinterpret_borrow<py::object>(item.second));
    }
    return std::move(result);
}

} // namespace

SettingsEnvironment::SettingsEnvironment(py::handle cls) {
    static const Name modules("modules"), get("get"), base_settings("BaseSettings"),
        env_source("EnvSettingsSource"), model_config("model_config");
    // A class can only derive from BaseSettings once pydantic-settings is imported.
    py::object settings = call_method(attribute(py::module_::import("sys"), modules), get,
                                      py::str("pydantic_settings"));
    // Without pydantic_settings in sys.modules, or for a class that is not its BaseSettings,
    // values_ stays null and both methods pass data through.
    if (settings.is_none() || !is_subclass(cls, attribute(settings, base_settings))) {
        return;
    }
    // The source is built for `cls` and then called, which gives the dict of values it reads from
    // the environment.
    values_ = call(call(attribute(settings, env_source), cls));
    py::object config = attribute(cls, model_config);
    prefix_ = config_value(config, "env_prefix", py::str(""));
    delimiter_ = config_value(config, "env_nested_delimiter", py::none());
    case_sensitive_ = truthy(config_value(config, "case_sensitive", py::bool_(false)));
}

py::object SettingsEnvironment::over(py::handle data) const {
    // Null or empty environment values: the data is returned untouched.
    if (!values_ || py::len(values_) == 0) {
        return py::reinterpret_borrow<py::object>(data);
    }
    // No file data: the environment's values stand alone.
    if (data.is_none()) {
        return values_;
    }
    return deep_update(data, values_);
}

py::object SettingsEnvironment::variable_at(py::handle loc) const {
    if (!values_) {
        return py::object();
    }
    // Follow the loc into what the environment gave, as far as it gave dicts.
    static const Name join("join"), lower("lower"), environ("environ");
    py::object at = values_;
    py::list names;
    bool first = true;
    // Descends only while the current value is a dict. A part it cannot find nulls `at`, which
    // ends the walk and the lookup.
    for_each(loc, [&](py::handle part) {
        if (!at || !PyDict_Check(at.ptr())) {
            return;
        }
        at = exact_dict_get(at, part, py::handle());
        if (at) {
            // Only the first name carries the prefix. Prefix "APP_" and loc ("db", "port") give
            // ["APP_db", "port"], joined as "APP_db__port" and lowered to "app_db__port".
            names.append(first ? add(prefix_, str_of(part)) : str_of(part));
            first = false;
        }
    });
    if (py::len(names) == 0 || !at) {
        return py::object();
    }
    // "__" is used when no nested delimiter is configured.
    py::object separator = delimiter_.is_none() ? py::str("__") : delimiter_;
    py::object wanted = call_method(separator, join, names);
    if (!case_sensitive_) {
        wanted = call_method(wanted, lower);
    }
    // As the environment spells it: pydantic-settings reads names in any case by default.
    py::object found;
    // Returns the first environment name whose folded spelling matches, as it is really spelled
    // (say "APP_DB__PORT"). Without a match the constructed name is returned.
    for_each(attribute(py::module_::import("os"), environ), [&](py::handle name) {
        py::object spelled =
            case_sensitive_ ? py::reinterpret_borrow<py::object>(name) : call_method(name, lower);
        if (!found && spelled.equal(wanted)) {
            found = py::reinterpret_borrow<py::object>(name);
        }
    });
    return found ? found : wanted;
}

} // namespace tavrin::package::node
