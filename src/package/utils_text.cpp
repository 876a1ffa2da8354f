// The text helpers of tavrin.utils, callable from C++ by the other modules too.
#include "package/utils_text.h"

#include "runtime/runtime.h"
#include "runtime/text.h"

#include <string>
#include <utility>
#include <vector>

namespace tavrin::package {

using namespace rt;

namespace {

// A str argument, or the error Python gives when `method` is called on something else.
py::object as_text(py::handle value, const char *method) {
    if (py::isinstance<py::str>(value)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    py::object result = call(attribute(value, intern(method)));
    if (!py::isinstance<py::str>(result)) {
        raise_format(PyExc_TypeError, "%s() of a non-str argument gave no str", method);
    }
    return result;
}

// The cut as the Python function makes it when `re.search` is not the stock one: whatever
// `search(r"\S", first).start()` gives is used as a slice start, with slicing's own rules.
py::object cut_with_search(py::handle text, const std::vector<Span> &lines, py::handle search) {
    static const Name start("start"), join("join"), strip("strip"), line_break("\n");
    py::object match =
        call(search, py::str("\\S"), substring(text, lines[0].first, lines[0].second));
    py::object blank = call_method(match, start);
    py::list kept;
    for (const Span &line : lines) {
        py::object piece = slice_from(substring(text, line.first, line.second), blank);
        if (truthy(piece)) {
            kept.append(piece);
        }
    }
    return call_method(call_method(line_break, join, kept), strip);
}

} // namespace

py::object convert_text_to_comment(py::handle text_arg, py::handle indent,
                                   py::handle indent_level) {
    py::object text = as_text(text_arg, "strip");
    std::vector<Span> pieces;
    with_chars(text, [&](auto chars) {
        Py_ssize_t begin = 0, end = chars.size;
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
        level = std::move(zero);
    }
    py::object width = level * py::reinterpret_borrow<py::object>(indent);
    py::str spaces = py::str(" ") * width;
    std::string prefix(py::len(spaces), ' ');
    prefix += "# ";
    return join_spans(text, pieces, prefix);
}

py::object remove_intent_of_text(py::handle text_arg,
                                 const std::function<py::object()> &custom_search) {
    py::object text = as_text(text_arg, "splitlines");
    std::vector<Span> lines; // the lines with something besides whitespace
    with_chars(text, [&](auto chars) {
        chars.for_each_line([&](Py_ssize_t begin, Py_ssize_t end) {
            Py_ssize_t b = begin, e = end;
            chars.strip(b, e);
            if (b < e) {
                lines.emplace_back(begin, end);
            }
        });
    });
    if (lines.size() <= 1) {
        return with_chars(text, [&](auto chars) {
            Py_ssize_t begin = 0, end = chars.size;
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
    with_chars(text, [&](auto chars) {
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
    return join_spans(text, kept, "");
}

py::tuple BlankPlaceholders::make() {
    return py::make_tuple(py::str("____在此填写`true`或`false`____"),
                          py::str("____在此填写整数____"), py::str("____在此填写小数____"),
                          py::str("____在此填写字符串____"));
}

BlankPlaceholders BlankPlaceholders::from(py::handle tuple) {
    auto texts = py::reinterpret_borrow<py::tuple>(tuple);
    return {texts[0], texts[1], texts[2], texts[3]};
}

py::object blank_repr(py::handle value, const BlankPlaceholders &placeholders) {
    return map_nested(value, " while filling in placeholders", [&](py::handle leaf) {
        py::handle placeholder;
        if (py::isinstance<py::bool_>(leaf)) {
            placeholder = placeholders.for_bool;
        } else if (py::isinstance<py::int_>(leaf)) {
            placeholder = placeholders.for_int;
        } else if (py::isinstance<py::float_>(leaf)) {
            placeholder = placeholders.for_float;
        } else if (py::isinstance<py::str>(leaf)) {
            placeholder = placeholders.for_str;
        }
        return placeholder ? py::reinterpret_borrow<py::object>(placeholder) : py::object();
    });
}

} // namespace tavrin::package
