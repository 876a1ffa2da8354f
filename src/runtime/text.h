// Reading and writing str objects code point by code point, with Python's own semantics.
#pragma once

#include "runtime/compat.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::rt {

// A read-only view of a str; whitespace is what str.isspace() calls whitespace.
class TextView {
public:
    explicit TextView(py::handle str)
        : kind_(PyUnicode_KIND(str.ptr())), data_(PyUnicode_DATA(str.ptr())),
          size_(PyUnicode_GET_LENGTH(str.ptr())) {}

    Py_ssize_t size() const { return size_; }
    Py_UCS4 operator[](Py_ssize_t i) const { return PyUnicode_READ(kind_, data_, i); }

    // `fn(chars, size)` with the str's code points in their stored width (a pointer to Py_UCS1,
    // Py_UCS2 or Py_UCS4): a loop over every character then reads without a test per character.
    template <class F> decltype(auto) with_chars(F &&fn) const {
        switch (kind_) {
        case PyUnicode_1BYTE_KIND:
            return fn(static_cast<const Py_UCS1 *>(data_), size_);
        case PyUnicode_2BYTE_KIND:
            return fn(static_cast<const Py_UCS2 *>(data_), size_);
        default:
            return fn(static_cast<const Py_UCS4 *>(data_), size_);
        }
    }
    bool space(Py_ssize_t i) const { return Py_UNICODE_ISSPACE((*this)[i]); }

    // Narrows [begin, end) past whitespace at both ends, as str.strip() does.
    void strip(Py_ssize_t &begin, Py_ssize_t &end) const {
        while (begin < end && space(begin)) {
            ++begin;
        }
        while (end > begin && space(end - 1)) {
            --end;
        }
    }

private:
    int kind_;
    const void *data_;
    Py_ssize_t size_;
};

// `isinstance(value, str)` as the interpreter's own str operations check it: no __class__ lookup.
inline bool is_str(py::handle value) {
    return PyUnicode_Check(value.ptr());
}

// The str type, for a check that must go through isinstance() itself.
inline py::handle str_type() {
    return reinterpret_cast<PyObject *>(&PyUnicode_Type);
}

// `len(str)`.
inline Py_ssize_t text_length(py::handle str) {
    return PyUnicode_GET_LENGTH(str.ptr());
}

// True when `str` holds the character `c`.
inline bool contains_char(py::handle str, Py_UCS4 c) {
    const Py_ssize_t at = PyUnicode_FindChar(str.ptr(), c, 0, PyUnicode_GET_LENGTH(str.ptr()), 1);
    if (at == -2) {
        throw py::error_already_set();
    }
    return at >= 0;
}

// `text[begin:end]` of a str, for indexes known to lie inside it.
inline py::str substring(py::handle text, Py_ssize_t begin, Py_ssize_t end) {
    PyObject *piece = PyUnicode_Substring(text.ptr(), begin, end);
    if (piece == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(piece);
}

// Builds a str piece by piece without intermediate objects.
class TextWriter {
public:
    void write(py::handle str, Py_ssize_t begin, Py_ssize_t end) {
        if (begin < end && writer_.write_substring(str.ptr(), begin, end) < 0) {
            throw py::error_already_set();
        }
    }
    void write(py::handle str) {
        if (writer_.write_str(str.ptr()) < 0) {
            throw py::error_already_set();
        }
    }
    void write_ascii(const char *text, Py_ssize_t size) {
        if (writer_.write_ascii(text, size) < 0) {
            throw py::error_already_set();
        }
    }
    void write_char(Py_UCS4 ch) {
        if (writer_.write_char(ch) < 0) {
            throw py::error_already_set();
        }
    }
    py::str finish() {
        PyObject *result = writer_.finish();
        if (result == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::str>(result);
    }

private:
    compat::UnicodeWriter writer_;
};

} // namespace tavrin::rt
