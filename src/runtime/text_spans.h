// Pieces of a str read in its own code units, and one exact str joined from such pieces.
#pragma once

#include "runtime/text.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace tavrin::rt {

using Span = std::pair<Py_ssize_t, Py_ssize_t>; // [begin, end) of a piece of a str

// The code units of a str of one kind: the text helpers are written once and compiled per kind.
// Whitespace is what str.isspace() calls whitespace.
template <typename Ch> struct Chars {
    const Ch *data;
    Py_ssize_t size;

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

    // The next "\n" in [from, end), or `end`.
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
    Py_ssize_t find_linebreak(Py_ssize_t pos) const {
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

    // The lines as str.splitlines() cuts them, separators dropped.
    template <typename F> void for_each_line(F &&line) const {
        Py_ssize_t pos = 0;
        while (pos < size) {
            Py_ssize_t end = find_linebreak(pos);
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

// `body(chars)` with the code units of `str`, a str.
template <typename F> decltype(auto) with_chars(py::handle str, F &&body) {
    PyObject *s = str_to_read(str);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(s);
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
        return body(Chars<Py_UCS1>{PyUnicode_1BYTE_DATA(s), size});
    case PyUnicode_2BYTE_KIND:
        return body(Chars<Py_UCS2>{PyUnicode_2BYTE_DATA(s), size});
    default:
        return body(Chars<Py_UCS4>{PyUnicode_4BYTE_DATA(s), size});
    }
}

// The pieces `spans` of `text`, each after `prefix` (ASCII), joined by "\n": one exactly sized
// str of the narrowest kind, as Python's own str operations give.
py::str join_spans(py::handle text, const std::vector<Span> &spans, const std::string &prefix);

} // namespace tavrin::rt
