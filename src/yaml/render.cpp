// The text of new values for a YAML file, each checked by reading it back.
#include "yaml/render.h"

#include "runtime/containers.h"
#include "runtime/text.h"
#include "yaml/chars.h"
#include "yaml/read.h"

#include <cmath>
#include <string>

namespace tavrin::yaml {

using namespace rt;

namespace {

// Turns a style character into the `default_style` that safe_dump takes: 0 gives None, so the
// writer picks the style, and any other character gives a one-character str such as "'" or '"'.
py::object style_object(char style) {
    return style == 0 ? py::object(py::none()) : py::object(py::str(std::string(1, style)));
}

// `text` split at "\n", as str.split("\n").
py::list lines_of(py::handle text) {
    // A text that ends in "\n" splits into a last item that is empty; block_text relies on this
    // for its final line end.
    static const Name split("split");
    return call_method(text, split, py::str("\n"));
}

py::object join(const char *separator, py::handle parts) {
    static const Name join_name("join");
    return call_method(py::str(separator), join_name, parts);
}

} // namespace

namespace {

// same_data, with `same` comparing the items of containers.
template <class Same> bool same_data_by(py::handle a, py::handle b, Same &&same) {
    // The same object is the same data, even a NaN, and comparing a container with itself walks
    // nothing.
    if (a.ptr() == b.ptr()) {
        return true;
    }
    // Exact types must match, so True and 1 differ here although they compare equal, and a dict
    // subclass never matches a dict.
    if (!py::type::handle_of(a).is(py::type::handle_of(b))) {
        return false;
    }
    // Only exact dicts and exact lists are walked item by item. Every other type, subclasses
    // included, falls through to the float case or to ==.
    if (is_exact_dict(a)) {
        if (py::len(a) != py::len(b)) {
            return false;
        }
        RecursionGuard guard(" while comparing YAML data");
        // A new list that no value of `b` can be. It tells a missing key apart from a key whose
        // value is None.
        py::list missing; // a marker no value is
        bool equal = true;
        for_each_item(a, [&](py::handle key, py::handle value) {
            // for_each_item cannot stop early, so once one difference is found this flag skips the
            // rest of the items.
            if (equal) {
                py::object other = exact_dict_get(b, key, missing);
                equal = !other.is(missing) && same(value, other);
            }
        });
        return equal;
    }
    if (PyList_CheckExact(a.ptr())) {
        auto left = py::reinterpret_borrow<py::list>(a),
             right = py::reinterpret_borrow<py::list>(b);
        if (py::len(left) != py::len(right)) {
            return false;
        }
        RecursionGuard guard(" while comparing YAML data");
        for (size_t i = 0; i < py::len(left) && i < py::len(right); ++i) {
            // Items are compared in order through `same`, and the walk returns at the first
            // difference.
            if (!same(left[i], right[i])) {
                return false;
            }
        }
        return py::len(left) == py::len(right);
    }
    if (PyFloat_CheckExact(a.ptr())) {
        // `b` is a float too, by the type check above. Unlike ==, NaN equals NaN here, so a NaN
        // that is written and read back counts as the same.
        const double x = a.cast<double>(), y = b.cast<double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return truthy(compare(a, b, Py_EQ));
}

} // namespace

bool same_data(py::handle a, py::handle b) {
    // The plain recursion: each item of a container goes back through same_data, and nothing is
    // remembered.
    return same_data_by(a, b, [](py::handle x, py::handle y) { return same_data(x, y); });
}

bool SameData::operator()(py::handle a, py::handle b) {
    // Scalars are not remembered. same_data answers them directly, and only pairs of containers
    // become keys.
    if (!is_exact_dict(a) && !PyList_CheckExact(a.ptr())) {
        return same_data(a, b);
    }
    // The key is the pair of addresses. The data must stay alive because a freed object's address
    // could later belong to another object.
    const Key key{a.ptr(), b.ptr()};
    auto found = memo_.find(key);
    if (found != memo_.end()) {
        return found->second;
    }
    const bool equal =
        same_data_by(a, b, [this](py::handle x, py::handle y) { return (*this)(x, y); });
    memo_.emplace(key, equal);
    return equal;
}

py::object read_back(py::handle yaml, py::handle text) {
    // load_yaml's default budget applies, the strict AliasBudget::Answer.
    return load_yaml(yaml, text);
}

py::object inline_text(py::handle yaml, py::handle value, char style) {
    static const Name safe_dump("safe_dump"), strip("strip");
    static const Keywords options{"default_flow_style", "width", "allow_unicode", "sort_keys",
                                  "default_style"};
    // The value is dumped inside a one-item list, so it is written as a flow item within brackets.
    // For example, the str "a b" dumps as "[a b]".
    py::list wrapped;
    wrapped.append(value);
    // The tries run in this order: the style asked for, then the writer's own choice, then double
    // quotes. Each style is tried first with non-ASCII text written as is, then escaped.
    const char styles[] = {style, 0, '"'};
    for (char tried : styles) {
        for (bool unicode : {true, false}) {
            // An infinite width keeps the dump on one line where it can be. With sort_keys false,
            // mappings keep their order.
            py::object dumped = call(attribute(yaml, safe_dump), options, wrapped, py::bool_(true),
                                     py::float_(INFINITY), py::bool_(unicode), py::bool_(false),
                                     style_object(tried));
            py::str flow(call_method(dumped, strip));
            // A dump that spans lines, or that holds_folded_break flags, cannot stand inline, so
            // the next style is tried.
            if (contains_char(flow, '\n') || holds_folded_break(flow)) {
                continue;
            }
            // Drops the brackets of the wrapping list: "[a b]" gives "a b".
            py::str inner = substring(flow, 1, text_length(flow) - 1);
            // The whole bracketed text is read back and compared with the wrapped list, so the
            // inner text is proven in a flow context.
            py::object read = read_back(yaml, flow);
            if (same_data(read, wrapped)) {
                return std::move(inner);
            }
        }
    }
    return py::object();
}

py::object block_scalar_text(py::handle yaml, py::handle value, char style, long indent,
                             py::handle header_tail, const char *line_end,
                             const std::vector<Py_ssize_t> &folds) {
    // Only a non-empty str can be written this way; anything else gives the null object.
    if (!is_str(value) || text_length(value) == 0) {
        return py::object();
    }
    TextView chars(value);
    const Py_ssize_t size = chars.size();
    // A text that ends in one "\n" uses clip chomping (header "|" or ">"). Without it, the header
    // gets "-" to strip the final break.
    const bool final_break = chars[size - 1] == '\n';
    if (final_break && size > 1 && chars[size - 2] == '\n') {
        return py::object(); // trailing empty lines would take in what follows the scalar
    }
    // `body` leaves out the final break; the lines are cut from `body` characters only.
    const Py_ssize_t body = final_break ? size - 1 : size;
    py::str pad(std::string(static_cast<size_t>(indent), ' '));
    py::list content;
    auto line = [&](Py_ssize_t begin, Py_ssize_t end) {
        // Empty lines get no padding, so no line ends in spaces.
        content.append(begin == end ? py::str("")
                                    : py::str(add(pad, substring(value, begin, end))));
    };
    // A first character that is blank would set the block's indentation, so the text is refused.
    if (is_yaml_blank(chars[0])) {
        return py::object(); // would need an indentation indicator
    }
    if (style == '|') {
        Py_ssize_t begin = 0;
        // Literal: each "\n" ends a line. With indent 2, "a\nb" gives the lines "  a" and "  b".
        for (Py_ssize_t at = 0; at <= body; ++at) {
            if (at == body || chars[at] == '\n') {
                line(begin, at);
                begin = at + 1;
            }
        }
    } else {
        // Folded: n line breaks between two lines of text are n empty lines, a line break
        // within one is a space; a line that starts with a blank would keep its breaks.
        auto next_fold = folds.begin();
        Py_ssize_t begin = 0;
        for (Py_ssize_t at = 0;; ++at) {
            if (at < body && chars[at] != '\n') {
                // `folds` ascends, so the cursor only moves forward past the folds that lie before
                // `at`.
                while (next_fold != folds.end() && *next_fold < at) {
                    ++next_fold;
                }
                // A kept break: a space between two characters that are neither blanks nor
                // breaks.
                if (next_fold != folds.end() && *next_fold == at && chars[at] == ' ' &&
                    at > begin && !is_yaml_blank(chars[at - 1]) && at + 1 < body &&
                    !is_yaml_space(chars[at + 1])) {
                    // The space at `at` is left out: one line ends before it and the next starts
                    // after it. Reading back folds that break into the space.
                    line(begin, at);
                    begin = at + 1;
                }
                continue;
            }
            if (at > begin) {
                // A line of text that starts with a blank keeps its breaks when folded, so the
                // text is refused.
                if (is_yaml_blank(chars[begin])) {
                    return py::object();
                }
                line(begin, at);
            }
            if (at == body) {
                break;
            }
            // A run of breaks gives one empty line per break. "a\nb" gives "a", "", "b"; "a\n\nb"
            // gives "a", "", "", "b".
            while (at + 1 < body && chars[at + 1] == '\n') {
                ++at;
                line(at, at);
            }
            line(at, at);
            begin = at + 1;
        }
    }
    // For example, folded text without a final break gets the header ">-".
    std::string header(1, style);
    if (!final_break) {
        header += '-';
    }
    // The check is the header line and the content joined by "\n", read alone. header_tail and
    // line_end are left out of it.
    py::object check = add(add(py::str(header + "\n"), join("\n", content)), py::str("\n"));
    if (!same_data(read_back(yaml, check), value)) {
        return py::object();
    }
    // Header, kept tail, then the lines joined by `line_end`, with no line end after the last
    // line.
    return add(add(add(py::str(header), header_tail), py::str(line_end)), join(line_end, content));
}

py::object block_text(py::handle yaml, py::handle value, long indent, const char *line_end) {
    static const Name safe_dump("safe_dump");
    static const Keywords options{"default_flow_style", "sort_keys", "allow_unicode", "width"};
    // Block style, order kept, non-ASCII written as is, no width limit.
    py::object dumped = call(attribute(yaml, safe_dump), options, value, py::bool_(false),
                             py::bool_(false), py::bool_(true), py::float_(INFINITY));
    // When the Unicode dump holds what holds_folded_break flags, it is dumped again with non-ASCII
    // escaped.
    if (holds_folded_break(dumped)) {
        dumped = call(attribute(yaml, safe_dump), options, value, py::bool_(false),
                      py::bool_(false), py::bool_(false), py::float_(INFINITY));
    }
    py::list lines = lines_of(dumped);
    py::str pad(std::string(static_cast<size_t>(indent), ' '));
    py::list indented;
    for (py::handle line : lines) {
        // Empty lines stay empty, so no line ends in padding.
        indented.append(text_length(line) == 0 ? py::str("") : py::str(add(pad, line)));
    }
    // The dump ends with a line break: its last piece is empty, and becomes the final line end.
    return join(line_end, indented);
}

} // namespace tavrin::yaml
