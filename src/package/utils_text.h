// The text helpers of tavrin.utils, callable from C++ by the other modules too.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace py = pybind11;

namespace tavrin::package {

// Comment lines for a text: each line stripped, "# " in front, indented by
// max(0, indent_level) * indent spaces; "" for a blank text.
py::object convert_text_to_comment(py::handle text, py::handle indent, py::handle indent_level);

// Drops blank lines and cuts the first non-blank line's indentation from every line.
// `custom_search`, when given, is asked for the `re.search` to locate that indentation with
// (called only if the text has two non-blank lines or more); a null result means the stock one.
py::object remove_intent_of_text(py::handle text,
                                 const std::function<py::object()> &custom_search = nullptr);

// The four fill-in texts, by value type.
struct BlankPlaceholders {
    py::handle for_bool, for_int, for_float, for_str;

    static py::tuple make();
    static BlankPlaceholders from(py::handle tuple);
};

// A value with every bool, int, float and str replaced by its placeholder, through lists
// and dicts; anything else comes back as it is.
py::object blank_repr(py::handle value, const BlankPlaceholders &placeholders);

} // namespace tavrin::package
