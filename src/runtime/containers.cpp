// Python's statements over containers: unpacking, slicing and comprehensions, with the
// interpreter's errors and the fast paths its own types allow.
#include "runtime/containers.h"

#include "runtime/calls.h"
#include "runtime/errors.h"

namespace tavrin::rt {

// PyDict_GetItemWithError returns a borrowed value without calling __missing__ or a subclass's
// get. A null result means either that the key is absent or that hashing or comparing the key
// raised, and PyErr_Occurred tells which. An unhashable key therefore propagates its TypeError.
// Both branches give a borrowed pointer, so the returned object takes its own reference.
py::object exact_dict_get(py::handle dict, py::handle key, py::handle fallback) {
    PyObject *value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (value == nullptr && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value ? value : fallback.ptr());
}

std::pair<py::object, py::object> unpack_pair(py::handle item) {
    PyObject *source = item.ptr();
    // An exact 2-tuple is read in place with no iterator. Tuple subclasses take the iterator path,
    // so an overridden __iter__ is honoured.
    if (PyTuple_CheckExact(source) && PyTuple_GET_SIZE(source) == 2) {
        return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(source, 0)),
                py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(source, 1))};
    }
    auto iterator =
        py::reinterpret_steal<py::object>(into_python([&] { return PyObject_GetIter(source); }));
    if (!iterator) {
        // The interpreter's "cannot unpack non-iterable" wording replaces the TypeError only when
        // the type offers no iteration at all. A TypeError raised inside a user __iter__ passes
        // unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(source)->tp_iter == nullptr &&
            !PySequence_Check(source)) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(source)->tp_name);
        }
        throw py::error_already_set();
    }
    py::object parts[2];
    for (int i = 0; i < 2; ++i) {
        parts[i] = py::reinterpret_steal<py::object>(
            into_python([&] { return PyIter_Next(iterator.ptr()); }));
        if (!parts[i]) {
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            // Here i is the number of items already obtained, so a one-item list reports "got 1".
            raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        }
    }
    // A third item is requested only to prove the iterator is exhausted, so an infinite iterator
    // is read at most three times.
    auto extra =
        py::reinterpret_steal<py::object>(into_python([&] { return PyIter_Next(iterator.ptr()); }));
    if (extra) {
        raise_format(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    // A null from that third PyIter_Next means either exhaustion or an error, and only
    // PyErr_Occurred separates the two.
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return {std::move(parts[0]), std::move(parts[1])};
}

py::tuple tuple_of(py::handle iterable) {
    return py::reinterpret_steal<py::tuple>(
        owned(into_python([&] { return PySequence_Tuple(iterable.ptr()); })).release());
}

py::object slice_from(py::handle sequence, py::handle start) {
    // This builds slice(start, None, None). Whether start is valid is left to the sequence's own
    // __getitem__.
    auto cut = py::reinterpret_steal<py::object>(PySlice_New(start.ptr(), nullptr, nullptr));
    if (!cut) {
        throw py::error_already_set();
    }
    return item(sequence, cut);
}

void dict_changed_size() {
    raise_format(PyExc_RuntimeError, "dictionary changed size during iteration");
}

} // namespace tavrin::rt
