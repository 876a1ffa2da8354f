// Pieces of a str read in its own code units, and one exact str joined from such pieces.
#include "runtime/text_spans.h"

namespace tavrin::rt {

namespace {

template <typename Out, typename Ch>
void fill(Out *out, const Ch *src, const std::vector<Span> &spans, const char *prefix,
          Py_ssize_t prefix_len) {
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0) {
            *out++ = '\n';
        }
        // Each prefix byte goes through unsigned char so that it is stored as a code point from 0
        // to 255, never a negative value.
        for (Py_ssize_t k = 0; k < prefix_len; ++k) {
            *out++ = static_cast<unsigned char>(prefix[k]);
        }
        const Py_ssize_t n = spans[i].second - spans[i].first;
        // Equal widths copy raw memory; otherwise each unit is converted, widening or narrowing,
        // and narrowing loses nothing because max_char sized the result for every copied
        // character.
        if constexpr (sizeof(Out) == sizeof(Ch)) {
            std::memcpy(out, src + spans[i].first, static_cast<size_t>(n) * sizeof(Ch));
        } else {
            std::copy(src + spans[i].first, src + spans[i].second, out);
        }
        out += n;
    }
}

} // namespace

py::str join_spans(py::handle text, const std::vector<Span> &spans, const std::string &prefix) {
    // Without this case the newline count below would start at -1.
    if (spans.empty()) {
        return py::str("");
    }
    const auto prefix_len = static_cast<Py_ssize_t>(prefix.size());
    const auto count = static_cast<Py_ssize_t>(spans.size());
    // One "\n" between each pair of pieces. Example: spans (0,3) and (5,7) with prefix "> " give 1
    // + 3 + 2 = 6, then 6 + 2 * 2 = 10.
    Py_ssize_t length = count - 1;
    for (const Span &span : spans) {
        length += span.second - span.first;
    }
    // Checked by division so that prefix_len * count cannot overflow before it is compared; a
    // total past PY_SSIZE_T_MAX is reported as MemoryError.
    if (prefix_len > 0 && prefix_len > (PY_SSIZE_T_MAX - length) / count) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    length += prefix_len * count;
    // Text dropped at the ends of pieces may have held the widest characters.
    PyObject *source = text.ptr();
    // An ASCII source can only yield ASCII pieces, so no scan is needed.
    Py_UCS4 top = PyUnicode_IS_ASCII(source) ? 0x7f : with_chars(text, [&](auto chars) {
        return chars.max_char(spans, PyUnicode_MAX_CHAR_VALUE(source));
    });
    // PyUnicode_New picks the narrowest kind that holds `top`, which may be narrower than the
    // source's kind; the switch below writes in whatever kind it chose.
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
    return py::reinterpret_steal<py::str>(result);
}

} // namespace tavrin::rt
