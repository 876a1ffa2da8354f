// The text helpers of tavrin.utils, callable from C++ by the other modules too.
#include "package/utils_text.h"

#include "runtime/errors.h"
#include "runtime/text.h"

#include <vector>

namespace tavrin::package {

using rt::TextView;
using rt::TextWriter;

namespace {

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

} // namespace

py::object convert_text_to_comment(py::handle text_arg, py::handle indent,
                                   py::handle indent_level) {
    py::object text = as_text(text_arg, "strip");
    TextView view(text);
    Py_ssize_t begin = 0, end = view.size();
    view.strip(begin, end);
    if (begin == end) {
        return py::str("");
    }
    // max(0, level) * indent, then " " * that: Python's own errors for odd types.
    py::int_ zero(0);
    py::object level = py::reinterpret_borrow<py::object>(indent_level);
    if (!(level > zero)) {
        level = zero;
    }
    py::object width = level * py::reinterpret_borrow<py::object>(indent);
    py::str prefix = py::str(" ") * width;

    TextWriter out;
    Py_ssize_t start = begin;
    while (true) {
        Py_ssize_t stop = start;
        while (stop < end && view[stop] != '\n') {
            ++stop;
        }
        if (start != begin) {
            out.write_char('\n');
        }
        out.write(prefix);
        out.write_ascii("# ", 2);
        Py_ssize_t piece_begin = start, piece_end = stop;
        view.strip(piece_begin, piece_end);
        out.write(text, piece_begin, piece_end);
        if (stop >= end) {
            break;
        }
        start = stop + 1;
    }
    return out.finish();
}

py::object remove_intent_of_text(py::handle text_arg) {
    py::object text = as_text(text_arg, "splitlines");
    TextView view(text);
    struct Span {
        Py_ssize_t begin, end;
    };
    std::vector<Span> lines;
    for (Py_ssize_t pos = 0; pos < view.size();) {
        Py_ssize_t end, next;
        view.line_at(pos, end, next);
        Py_ssize_t b = pos, e = end;
        view.strip(b, e);
        if (b < e) {
            lines.push_back({pos, end});
        }
        pos = next;
    }
    if (lines.size() <= 1) {
        Py_ssize_t begin = 0, end = view.size();
        view.strip(begin, end);
        return py::reinterpret_steal<py::object>(PyUnicode_Substring(text.ptr(), begin, end));
    }
    Py_ssize_t blank = 0;
    while (view.space(lines[0].begin + blank)) {
        ++blank;
    }
    // The cut is positional, as slicing is; then blank results go and the whole is stripped.
    std::vector<Span> kept;
    for (const Span &line : lines) {
        Span cut{line.begin + blank, line.end};
        if (cut.begin < cut.end) {
            kept.push_back(cut);
        }
    }
    TextWriter out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out.write_char('\n');
        }
        out.write(text, kept[i].begin, kept[i].end);
    }
    return out.finish().attr("strip")();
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
        for (py::handle item : value) {
            result.append(blank_repr(item, placeholders));
        }
        return std::move(result);
    }
    if (PyDict_Check(v)) {
        rt::RecursionGuard guard(" while filling in placeholders");
        py::dict result;
        for (py::handle pair : value.attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
            result[kv[0]] = blank_repr(kv[1], placeholders);
        }
        return std::move(result);
    }
    return py::reinterpret_borrow<py::object>(value);
}

} // namespace tavrin::package
