// Reading and writing str objects code point by code point, with Python's own semantics.
#pragma once

#include "runtime/compat.h"
#include "runtime/errors.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace tavrin::rt {

// `str` for code about to read its characters directly: anything else is a TypeError here,
// never memory read as text. Functions check their arguments first (Frame::str_argument), with
// the parameter's name; this is the last guard.
inline PyObject *str_to_read(py::handle str) {
    if (!PyUnicode_Check(str.ptr())) {
        raise_format(PyExc_TypeError, "expected str, not %.200s", Py_TYPE(str.ptr())->tp_name);
    }
    return str.ptr();
}

// A read-only view of a str; whitespace is what str.isspace() calls whitespace.
class TextView {
public:
    explicit TextView(py::handle str)
        : kind_(PyUnicode_KIND(str_to_read(str))), data_(PyUnicode_DATA(str.ptr())),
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
    return PyUnicode_GET_LENGTH(str_to_read(str));
}

// How many bytes `str` takes in UTF-8 (a lone surrogate counted as three), without encoding it.
inline Py_ssize_t utf8_size(py::handle str) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(str.ptr());
    if (PyUnicode_IS_ASCII(str.ptr())) {
        return length;
    }
    const int kind = PyUnicode_KIND(str.ptr());
    const void *data = PyUnicode_DATA(str.ptr());
    Py_ssize_t size = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return size;
}

// True when `str` holds the character `c`.
inline bool contains_char(py::handle str, Py_UCS4 c) {
    const Py_ssize_t at = PyUnicode_FindChar(str_to_read(str), c, 0, text_length(str), 1);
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
        if (begin < end && writer_.write_substring(str_to_read(str), begin, end) < 0) {
            throw py::error_already_set();
        }
    }
    void write(py::handle str) {
        if (writer_.write_str(str_to_read(str)) < 0) {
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

// The code points of a str, for text the C++ side keeps and compares beyond the object's life.
inline std::u32string code_points(py::handle text) {
    TextView view(text);
    std::u32string result;
    result.reserve(static_cast<size_t>(view.size()));
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        result.push_back(view[i]);
    }
    return result;
}

} // namespace tavrin::rt
