// Python's statements over containers: unpacking, slicing and comprehensions, with the
// interpreter's errors and the fast paths its own types allow.
#pragma once

#include "runtime/calls.h"
#include "runtime/errors.h"

#include <pybind11/pybind11.h>

#include <utility>

namespace py = pybind11;

namespace tavrin::rt {

// `a, b = item`, with the interpreter's errors for anything that does not unpack into two.
std::pair<py::object, py::object> unpack_pair(py::handle item);

// `tuple(iterable)`.
py::tuple tuple_of(py::handle iterable);

// `sequence[start:]`, with slicing's own rules for whatever `start` is.
py::object slice_from(py::handle sequence, py::handle start);

// `type(value) is dict`.
inline bool is_exact_dict(py::handle value) {
    return PyDict_CheckExact(value.ptr());
}

// `type(value) is list`.
inline bool is_exact_list(py::handle value) {
    return PyList_CheckExact(value.ptr());
}

// `dict.get(key, fallback)` on an exact dict, read directly.
py::object exact_dict_get(py::handle dict, py::handle key, py::handle fallback);

// `for key, value in dict.items(): if (new := fn(key, value)) is not None: dict[key] = new`,
// as replace_dict_values below with the key at hand.
template <typename F> void replace_dict_items(py::handle dict, F &&fn) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
        py::object held_key = py::reinterpret_borrow<py::object>(key);
        py::object held_value = py::reinterpret_borrow<py::object>(value);
        py::object replacement = fn(py::handle(held_key), py::handle(held_value));
        if (replacement && PyDict_SetItem(dict.ptr(), held_key.ptr(), replacement.ptr()) < 0) {
            throw py::error_already_set();
        }
    }
}

// `for key, value in dict.items(): if (new := fn(value)) is not None: dict[key] = new` on a
// dict (subclasses included, as the C-level walk reads them): `fn` returns a null object to
// keep a value. Replacing a value keeps the dict's size, so the walk goes on where it was.
template <typename F> void replace_dict_values(py::handle dict, F &&fn) {
    replace_dict_items(dict, [&](py::handle, py::handle value) { return fn(value); });
}

// The RuntimeError the interpreter raises when a dict it iterates changes size.
[[noreturn]] void dict_changed_size();

// `[fn(item) for item in list]` over a list: an exact list is indexed as its iterator does, the
// length read again at every step; a subclass is iterated.
template <typename F> py::list map_list(py::handle list, F &&fn) {
    py::list result;
    PyObject *items = list.ptr();
    if (PyList_CheckExact(items)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
            auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items, i));
            result.append(fn(item));
        }
    } else {
        for_each(list, [&](py::handle item) { result.append(fn(item)); });
    }
    return result;
}

// `{key: fn(value) for key, value in dict.items()}` over a dict: an exact dict is read in place;
// a subclass may define its own items().
template <typename F> py::dict map_dict_values(py::handle dict, F &&fn) {
    PyObject *source = dict.ptr();
    if (!PyDict_CheckExact(source)) {
        static const Name items("items");
        py::dict result;
        for_each(call_method(dict, items), [&](py::handle pair) {
            auto [key, value] = unpack_pair(pair);
            set_item(result, key, fn(value));
        });
        return result;
    }
    const Py_ssize_t size = PyDict_GET_SIZE(source);
    py::dict result;
    Py_ssize_t pos = 0;
    PyObject *key_ptr, *value_ptr;
    while (PyDict_Next(source, &pos, &key_ptr, &value_ptr)) {
        auto key = py::reinterpret_borrow<py::object>(key_ptr);
        auto value = py::reinterpret_borrow<py::object>(value_ptr);
        py::object mapped = fn(value);
        if (PyDict_SetItem(result.ptr(), key.ptr(), mapped.ptr()) < 0) {
            throw py::error_already_set();
        }
        // Key comparisons in the new dict may run Python code that edits the old one.
        if (PyDict_GET_SIZE(source) != size) {
            dict_changed_size();
        }
    }
    return result;
}

// `value` with every leaf replaced, through lists and dicts at any depth: `leaf(value)` gives
// the replacement of a value, or null to go into it (a list's items, a dict's values) or keep it.
// `where` ends the RecursionError of data nested too deep.
template <typename F> py::object map_nested(py::handle value, const char *where, F &&leaf) {
    if (py::object replaced = leaf(value)) {
        return replaced;
    }
    auto inner = [&](py::handle item) { return map_nested(item, where, leaf); };
    if (py::isinstance<py::list>(value)) {
        RecursionGuard guard(where);
        return map_list(value, inner);
    }
    if (py::isinstance<py::dict>(value)) {
        RecursionGuard guard(where);
        return map_dict_values(value, inner);
    }
    return py::reinterpret_borrow<py::object>(value);
}

} // namespace tavrin::rt
