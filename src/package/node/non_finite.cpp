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

void restore_non_finite(py::handle data, py::handle values) {
    // `data` has the serialiser's JSON shape: dicts with text keys where `values` has dicts
    // (with keys of any type), lists where it has lists or tuples. Entries line up by position;
    // whatever does not line up is left as it is.
    if (is_exact_dict(data) && PyDict_Check(values.ptr())) {
        if (py::len(data) != py::len(values)) {
            return;
        }
        RecursionGuard guard(kWhere);
        auto counterpart = py::reinterpret_borrow<py::dict>(values).begin();
        replace_dict_items(data, [&](py::handle, py::handle value) {
            py::handle other = counterpart->second;
            ++counterpart;
            return restored(value, other);
        });
    } else if (is_exact_list(data) && (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr()))) {
        RecursionGuard guard(kWhere);
        py::list items = py::reinterpret_borrow<py::list>(data);
        py::sequence counterparts = py::reinterpret_borrow<py::sequence>(values);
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
    py::object values;
    // The JSON dump has already warned about whatever did not serialise as expected. The python
    // mode keeps non-finite floats under every annotation, `Any` included.
    std::optional<py::error_already_set> failed = failure_of([&] {
        values = call_method(model, model_dump, options, py::str("python"), selection.include,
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
    restore_non_finite(data, values);
}

} // namespace tavrin::package::node
