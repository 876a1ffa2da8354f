// Non-finite floats put back into data read from pydantic's JSON text, which writes them as null.
#include "package/node/non_finite.h"

#include "runtime/runtime.h"

#include <cmath>

namespace tavrin::package::node {

using namespace rt;

namespace {

const char *const kWhere = " while dumping YAML";

bool is_non_finite(py::handle value) {
    return py::isinstance<py::float_>(value) && !std::isfinite(value.cast<double>());
}

// The replacement for one value of `data`: the non-finite float its counterpart holds where
// `data` has None; null to keep the value (after putting back what it holds inside).
py::object restored(py::handle value, py::handle counterpart) {
    if (value.is_none()) {
        return is_non_finite(counterpart) ? py::reinterpret_borrow<py::object>(counterpart)
                                          : py::object();
    }
    restore_non_finite(value, counterpart);
    return py::object();
}

} // namespace

bool holds_null(py::handle data) {
    if (data.is_none()) {
        return true;
    }
    if (is_exact_dict(data)) {
        RecursionGuard guard(kWhere);
        for (auto item : py::reinterpret_borrow<py::dict>(data)) {
            if (holds_null(item.second)) {
                return true;
            }
        }
    } else if (is_exact_list(data)) {
        RecursionGuard guard(kWhere);
        for (py::handle item : py::reinterpret_borrow<py::list>(data)) {
            if (holds_null(item)) {
                return true;
            }
        }
    }
    return false;
}

void restore_non_finite(py::handle data, py::handle json_mode) {
    // Both sides have the serialiser's shape: dicts with text keys where JSON has objects, lists
    // where it has arrays. Whatever does not line up is left as it is.
    if (is_exact_dict(data) && is_exact_dict(json_mode)) {
        RecursionGuard guard(kWhere);
        replace_dict_items(data, [&](py::handle key, py::handle value) {
            if (!py::type::of(key).is(py::type::of(py::str()))) {
                return py::object();
            }
            py::object counterpart = exact_dict_get(json_mode, key, py::handle());
            return counterpart ? restored(value, counterpart) : py::object();
        });
    } else if (is_exact_list(data) && is_exact_list(json_mode)) {
        RecursionGuard guard(kWhere);
        py::list items = py::reinterpret_borrow<py::list>(data);
        py::list counterparts = py::reinterpret_borrow<py::list>(json_mode);
        if (py::len(items) != py::len(counterparts)) {
            return;
        }
        for (size_t i = 0; i < py::len(items); ++i) {
            py::object replacement = restored(items[i], counterparts[i]);
            if (replacement) {
                items[i] = replacement;
            }
        }
    }
}

void keep_non_finite(py::handle model, py::handle data, const DumpSelection &selection) {
    static const Name model_dump("model_dump");
    static const Keywords options{"mode",         "include",       "exclude",
                                  "by_alias",     "exclude_unset", "exclude_defaults",
                                  "exclude_none", "round_trip",    "warnings"};
    if (!holds_null(data)) {
        return;
    }
    py::object json_mode;
    // The JSON dump has already warned about whatever did not serialise as expected.
    std::optional<py::error_already_set> failed = failure_of([&] {
        json_mode = call_method(model, model_dump, options, py::str("json"), selection.include,
                                selection.exclude, selection.by_alias, selection.exclude_unset,
                                selection.exclude_defaults, selection.exclude_none,
                                selection.round_trip, py::bool_(false));
    });
    if (failed) {
        if (!failed->matches(PyExc_Exception)) {
            throw *failed;
        }
        return;
    }
    restore_non_finite(data, json_mode);
}

} // namespace tavrin::package::node
