// The text helpers of tavrin.utils, callable from C++ by the other modules too.
#include "package/utils_text.h"

#include "runtime/errors.h"
#include "runtime/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tavrin::package {

using rt::substring;

namespace {

using Span = std::pair<Py_ssize_t, Py_ssize_t>; // [begin, end) of a piece of the source text

// A str argument, or the error Python gives when `method` is called on something else.
py::object as_text(py::handle value, const char *method) {
    if (PyUnicode_Check(value.ptr())) {
        return py::reinterpret_borrow<py::object>(value);
    }
    py::object result = value.attr(method)();
    if (!PyUnicode_Check(result.ptr())) {
        rt::raise(PyExc_TypeError, std::string(method) + "() of a non-str argument gave no str");
    }
    return result;
}

// ---- reading a str of one kind: the helpers work on the raw code units, once per kind -------

template <typename Ch> struct Chars {
    const Ch *data;

    bool space(Py_ssize_t i) const { return Py_UNICODE_ISSPACE(data[i]); }

    // Narrows [begin, end) past whitespace at both ends, as str.strip() does.
    void strip(Py_ssize_t &begin, Py_ssize_t &end) const {
        while (begin < end && space(begin)) {
            ++begin;
        }
        while (end > begin && space(end - 1)) {
            --end;
        }
    }

    Py_ssize_t find_newline(Py_ssize_t from, Py_ssize_t end) const {
        if constexpr (sizeof(Ch) == 1) {
            const void *hit = std::memchr(data + from, '\n', static_cast<size_t>(end - from));
            return hit ? static_cast<const Ch *>(hit) - data : end;
        } else {
            return std::find(data + from, data + end, Ch('\n')) - data;
        }
    }

    // Every boundary str.splitlines() knows: \n \v \f \r, 0x1C-0x1E, 0x85, U+2028, U+2029.
    // Without branches, so that a block of characters is tested at once.
    static bool linebreak(Py_UCS4 c) {
        return (c - 0x0a <= 0x0d - 0x0a) | (c - 0x1c <= 0x1e - 0x1c) | (c == 0x85) |
               (c - 0x2028 <= 0x2029 - 0x2028);
    }

    // The next line break at or after `pos`, or `size`.
    Py_ssize_t find_linebreak(Py_ssize_t pos, Py_ssize_t size) const {
        while (pos + 8 <= size) {
            bool any;
            if constexpr (sizeof(Ch) == 1) {
                // Only bytes below 0x1F or above 0x7F can be breaks.
                constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
                uint64_t word;
                std::memcpy(&word, data + pos, 8);
                any = (((word - ones * 0x1f) | word) & highs) != 0;
            } else {
                // Only characters below 0x1F or from 0x85 to 0x2029 can be breaks.
                any = false;
                for (int k = 0; k < 8; ++k) {
                    const Py_UCS4 c = data[pos + k];
                    any |= (c < 0x1f) | ((c - 0x85) <= (0x2029 - 0x85));
                }
            }
            if (any) {
                for (Py_ssize_t stop = pos + 8; pos < stop; ++pos) {
                    if (linebreak(data[pos])) {
                        return pos;
                    }
                }
            } else {
                pos += 8;
            }
        }
        while (pos < size && !linebreak(data[pos])) {
            ++pos;
        }
        return pos;
    }

    // The lines of [0, size) as str.splitlines() cuts them, separators dropped.
    template <typename F> void for_each_line(Py_ssize_t size, F &&line) const {
        Py_ssize_t pos = 0;
        while (pos < size) {
            Py_ssize_t end = find_linebreak(pos, size);
            line(pos, end);
            pos = end + (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
        }
    }

    // The widest character in `spans`, as far as it decides the kind of a str: any character
    // that needs this text's own kind ends the search (in a canonical str one usually comes
    // early); otherwise the exact maximum.
    Py_UCS4 max_char(const std::vector<Span> &spans, Py_UCS4 kind_max) const {
        const Py_UCS4 needs_kind = kind_max == 0xff ? 0x80 : kind_max == 0xffff ? 0x100 : 0x10000;
        Ch top = 0;
        for (const Span &span : spans) {
            for (Py_ssize_t i = span.first; i < span.second; ++i) {
                if (data[i] >= needs_kind) {
                    return kind_max;
                }
                top = std::max(top, data[i]);
            }
        }
        return top;
    }
};

template <typename F> decltype(auto) with_chars(PyObject *str, F &&body) {
    switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
        return body(Chars<Py_UCS1>{PyUnicode_1BYTE_DATA(str)});
    case PyUnicode_2BYTE_KIND:
        return body(Chars<Py_UCS2>{PyUnicode_2BYTE_DATA(str)});
    default:
        return body(Chars<Py_UCS4>{PyUnicode_4BYTE_DATA(str)});
    }
}

// ---- writing: one exactly sized str of the narrowest kind, as Python's own str operations give

template <typename Out, typename Ch>
void fill(Out *out, const Ch *src, const std::vector<Span> &spans, const char *prefix,
          Py_ssize_t prefix_len) {
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0) {
            *out++ = '\n';
        }
        for (Py_ssize_t k = 0; k < prefix_len; ++k) {
            *out++ = static_cast<unsigned char>(prefix[k]);
        }
        const Py_ssize_t n = spans[i].second - spans[i].first;
        if constexpr (sizeof(Out) == sizeof(Ch)) {
            std::memcpy(out, src + spans[i].first, static_cast<size_t>(n) * sizeof(Ch));
        } else {
            std::copy(src + spans[i].first, src + spans[i].second, out);
        }
        out += n;
    }
}

// The pieces `spans` of `text`, each after `prefix` (ASCII), joined by "\n".
py::object join_spans(PyObject *text, const std::vector<Span> &spans, const std::string &prefix) {
    if (spans.empty()) {
        return py::str("");
    }
    const auto prefix_len = static_cast<Py_ssize_t>(prefix.size());
    const auto count = static_cast<Py_ssize_t>(spans.size());
    Py_ssize_t length = count - 1;
    for (const Span &span : spans) {
        length += span.second - span.first;
    }
    if (prefix_len > 0 && prefix_len > (PY_SSIZE_T_MAX - length) / count) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    length += prefix_len * count;
    // Text dropped at the ends of pieces may have held the widest characters.
    Py_UCS4 top = PyUnicode_IS_ASCII(text) ? 0x7f : with_chars(text, [&](auto chars) {
        return chars.max_char(spans, PyUnicode_MAX_CHAR_VALUE(text));
    });
    PyObject *result = PyUnicode_New(length, top);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    with_chars(text, [&](auto chars) {
        switch (PyUnicode_KIND(result)) {
        case PyUnicode_1BYTE_KIND:
            fill(PyUnicode_1BYTE_DATA(result), chars.data, spans, prefix.data(), prefix_len);
            break;
        case PyUnicode_2BYTE_KIND:
            fill(PyUnicode_2BYTE_DATA(result), chars.data, spans, prefix.data(), prefix_len);
            break;
        default:
            fill(PyUnicode_4BYTE_DATA(result), chars.data, spans, prefix.data(), prefix_len);
        }
    });
    return py::reinterpret_steal<py::object>(result);
}

// The cut as the Python function makes it when `re.search` is not the stock one: whatever
// `search(r"\S", first).start()` gives is used as a slice start, with slicing's own rules.
py::object cut_with_search(py::handle text, const std::vector<Span> &lines, py::handle search) {
    py::object blank =
        search(py::str("\\S"), substring(text, lines[0].first, lines[0].second)).attr("start")();
    auto cut = py::reinterpret_steal<py::object>(PySlice_New(blank.ptr(), nullptr, nullptr));
    if (!cut) {
        throw py::error_already_set();
    }
    py::list kept;
    for (const Span &line : lines) {
        py::object piece = substring(text, line.first, line.second)[cut];
        int nonempty = PyObject_IsTrue(piece.ptr());
        if (nonempty < 0) {
            throw py::error_already_set();
        }
        if (nonempty) {
            kept.append(piece);
        }
    }
    return py::str("\n").attr("join")(kept).attr("strip")();
}

// `k, v = item`, with the interpreter's errors for what does not unpack into two.
std::pair<py::object, py::object> unpack_pair(py::handle item) {
    if (PyTuple_CheckExact(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2) {
        return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0)),
                py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 1))};
    }
    PyObject *it = PyObject_GetIter(item.ptr());
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(item.ptr())->tp_iter == nullptr &&
            !PySequence_Check(item.ptr())) {
            PyErr_Clear();
            rt::raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                             Py_TYPE(item.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    auto iterator = py::reinterpret_steal<py::object>(it);
    py::object parts[2];
    for (int i = 0; i < 2; ++i) {
        parts[i] = py::reinterpret_steal<py::object>(PyIter_Next(it));
        if (!parts[i]) {
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            rt::raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)",
                             i);
        }
    }
    auto extra = py::reinterpret_steal<py::object>(PyIter_Next(it));
    if (extra) {
        rt::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return {std::move(parts[0]), std::move(parts[1])};
}

void append(PyObject *list, py::object item) {
    if (PyList_Append(list, item.ptr()) < 0) {
        throw py::error_already_set();
    }
}

[[noreturn]] void dict_changed_size() {
    rt::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
}

} // namespace

py::object convert_text_to_comment(py::handle text_arg, py::handle indent,
                                   py::handle indent_level) {
    py::object text = as_text(text_arg, "strip");
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    std::vector<Span> pieces;
    with_chars(text.ptr(), [&](auto chars) {
        Py_ssize_t begin = 0, end = size;
        chars.strip(begin, end);
        if (begin == end) {
            return;
        }
        // Split at "\n" only; every piece, blank ones too, becomes a line of its own.
        for (Py_ssize_t start = begin;;) {
            Py_ssize_t stop = chars.find_newline(start, end);
            Py_ssize_t piece_begin = start, piece_end = stop;
            chars.strip(piece_begin, piece_end);
            pieces.emplace_back(piece_begin, piece_end);
            if (stop >= end) {
                break;
            }
            start = stop + 1;
        }
    });
    if (pieces.empty()) {
        return py::str("");
    }
    // max(0, level) * indent, then " " * that: Python's own errors for odd types.
    py::int_ zero(0);
    py::object level = py::reinterpret_borrow<py::object>(indent_level);
    if (!(level > zero)) {
        level = zero;
    }
    py::object width = level * py::reinterpret_borrow<py::object>(indent);
    py::str spaces = py::str(" ") * width;
    std::string prefix(static_cast<size_t>(PyUnicode_GET_LENGTH(spaces.ptr())), ' ');
    prefix += "# ";
    return join_spans(text.ptr(), pieces, prefix);
}

py::object remove_intent_of_text(py::handle text_arg,
                                 const std::function<py::object()> &custom_search) {
    py::object text = as_text(text_arg, "splitlines");
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    std::vector<Span> lines; // the lines with something besides whitespace
    with_chars(text.ptr(), [&](auto chars) {
        chars.for_each_line(size, [&](Py_ssize_t begin, Py_ssize_t end) {
            Py_ssize_t b = begin, e = end;
            chars.strip(b, e);
            if (b < e) {
                lines.emplace_back(begin, end);
            }
        });
    });
    if (lines.size() <= 1) {
        return with_chars(text.ptr(), [&](auto chars) {
            Py_ssize_t begin = 0, end = size;
            chars.strip(begin, end);
            return substring(text, begin, end);
        });
    }
    if (custom_search) {
        if (py::object search = custom_search()) {
            return cut_with_search(text, lines, search);
        }
    }
    std::vector<Span> kept;
    with_chars(text.ptr(), [&](auto chars) {
        Py_ssize_t blank = 0;
        while (chars.space(lines[0].first + blank)) {
            ++blank;
        }
        // The cut is positional, as slicing is; lines it empties go.
        for (const Span &line : lines) {
            if (line.first + blank < line.second) {
                kept.emplace_back(line.first + blank, line.second);
            }
        }
        // Stripping the joined text: its start is the first line's first non-blank character;
        // at its end, blank trailing pieces go with their line breaks, then the rest is trimmed.
        while (true) {
            Span &last = kept.back();
            while (last.second > last.first && chars.space(last.second - 1)) {
                --last.second;
            }
            if (last.first < last.second) {
                break;
            }
            kept.pop_back();
        }
    });
    return join_spans(text.ptr(), kept, "");
}

py::tuple BlankPlaceholders::make() {
    return py::make_tuple(py::str("____在此填写`true`或`false`____"),
                          py::str("____在此填写整数____"), py::str("____在此填写小数____"),
                          py::str("____在此填写字符串____"));
}

BlankPlaceholders BlankPlaceholders::from(py::handle tuple) {
    PyObject *t = tuple.ptr();
    return {PyTuple_GET_ITEM(t, 0), PyTuple_GET_ITEM(t, 1), PyTuple_GET_ITEM(t, 2),
            PyTuple_GET_ITEM(t, 3)};
}

py::object blank_repr(py::handle value, const BlankPlaceholders &placeholders) {
    PyObject *v = value.ptr();
    if (PyBool_Check(v)) {
        return py::reinterpret_borrow<py::object>(placeholders.for_bool);
    }
    if (PyLong_Check(v)) {
        return py::reinterpret_borrow<py::object>(placeholders.for_int);
    }
    if (PyFloat_Check(v)) {
        return py::reinterpret_borrow<py::object>(placeholders.for_float);
    }
    if (PyUnicode_Check(v)) {
        return py::reinterpret_borrow<py::object>(placeholders.for_str);
    }
    if (PyList_Check(v)) {
        rt::RecursionGuard guard(" while filling in placeholders");
        py::list result;
        if (PyList_CheckExact(v)) {
            // Indexing as the list iterator does: the length is read again at every step.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
                auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(v, i));
                append(result.ptr(), blank_repr(item, placeholders));
            }
        } else {
            for (py::handle item : value) {
                append(result.ptr(), blank_repr(item, placeholders));
            }
        }
        return std::move(result);
    }
    if (PyDict_Check(v)) {
        rt::RecursionGuard guard(" while filling in placeholders");
        if (!PyDict_CheckExact(v)) {
            // A subclass may define its own items().
            py::dict result;
            for (py::handle pair : value.attr("items")()) {
                auto [key, item] = unpack_pair(pair);
                result[key] = blank_repr(item, placeholders);
            }
            return std::move(result);
        }
        const Py_ssize_t size = PyDict_GET_SIZE(v);
        auto result = py::reinterpret_steal<py::object>(_PyDict_NewPresized(size));
        if (!result) {
            throw py::error_already_set();
        }
        Py_ssize_t pos = 0;
        PyObject *key_ptr, *item_ptr;
        Py_hash_t hash;
        while (_PyDict_Next(v, &pos, &key_ptr, &item_ptr, &hash)) {
            auto key = py::reinterpret_borrow<py::object>(key_ptr);
            auto item = py::reinterpret_borrow<py::object>(item_ptr);
            py::object blank = blank_repr(item, placeholders);
            if (_PyDict_SetItem_KnownHash(result.ptr(), key.ptr(), blank.ptr(), hash) < 0) {
                throw py::error_already_set();
            }
            // Key comparisons in the new dict may run Python code that edits the old one.
            if (PyDict_GET_SIZE(v) != size) {
                dict_changed_size();
            }
        }
        return result;
    }
    return py::reinterpret_borrow<py::object>(value);
}

} // namespace tavrin::package
