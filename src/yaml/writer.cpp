// Python data written as YAML text, character for character as PyYAML's safe_dump writes it.
#include "yaml/writer.h"

#include "runtime/runtime.h"
#include "yaml/emitter.h"
#include "yaml/implicit_tags.h"
#include "yaml/scalar_analysis.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace tavrin::yaml {

namespace {

using namespace rt;

// Thrown where the data hold what PyYAML, not this writer, writes.
struct LeftToPyYAML {};

// Where a node stands, as the Emitter's expect_node flags say it.
struct Place {
    bool root = false;
    bool sequence = false;
    bool mapping = false;
    bool simple_key = false;
};

// A scalar as SafeRepresenter makes it: its text and the tag the text must resolve to for the
// writer to leave the tag out.
struct Scalar {
    py::object text;
    PlainTag tag;
    // Length of the tag's "!!" shorthand, which counts against a simple key's 128 characters.
    Py_ssize_t tag_length;
};

// SafeRepresenter.represent_float's text.
py::object float_text(py::handle value) {
    static const Name nan(".nan"), inf(".inf"), minus_inf("-.inf");
    const double number = value.cast<double>();
    if (number != number) {
        return py::reinterpret_borrow<py::object>(nan);
    }
    if (number == HUGE_VAL) {
        return py::reinterpret_borrow<py::object>(inf);
    }
    if (number == -HUGE_VAL) {
        return py::reinterpret_borrow<py::object>(minus_inf);
    }
    std::string text = py::str(py::repr(value));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // repr(1e17) is "1e+17", which YAML 1.1 would not read as a float.
    const std::string::size_type e = text.find('e');
    if (text.find('.') == std::string::npos && e != std::string::npos) {
        text.insert(e, ".0");
    }
    return py::str(text);
}

// SafeRepresenter's scalar for `value`, or nothing when it is no scalar.
bool scalar_of(py::handle value, Scalar &scalar) {
    static const Name null_text("null"), true_text("true"), false_text("false");
    if (is_exact_str(value)) {
        scalar = {py::reinterpret_borrow<py::object>(value), PlainTag::Str, 5};
    } else if (value.is_none()) {
        scalar = {py::reinterpret_borrow<py::object>(null_text), PlainTag::Null, 6};
    } else if (is_bool(value)) {
        const bool yes = value.ptr() == Py_True;
        scalar = {py::reinterpret_borrow<py::object>(yes ? true_text : false_text), PlainTag::Bool,
                  6};
    } else if (is_exact_int(value)) {
        scalar = {py::str(value), PlainTag::Int, 5};
    } else if (is_exact_float(value)) {
        scalar = {float_text(value), PlainTag::Float, 7};
    } else {
        return false;
    }
    return true;
}

enum class Style { Plain, SingleQuoted, DoubleQuoted };

// The Representer, Serializer and Emitter of PyYAML for block style, walking the data at once.
class DocumentWriter {
public:
    DocumentWriter(int indent, bool allow_unicode) : emitter_(indent, allow_unicode) {}

    py::str write(py::handle data) {
        node(data, Place{true, false, false, false});
        emitter_.write_indent();
        if (emitter_.open_ended()) {
            emitter_.write_indicator("...", true);
            emitter_.write_indent();
        }
        return emitter_.finish();
    }

private:
    void node(py::handle value, const Place &place) {
        Scalar scalar;
        if (scalar_of(value, scalar)) {
            const rt::TextView text(scalar.text);
            write_scalar(scalar, analyze_scalar(text, emitter_.allow_unicode()), place);
            return;
        }
        const bool dict = is_exact_dict(value), list = is_exact_list(value);
        if (!(dict || list) || !containers_.insert(value.ptr()).second) {
            throw LeftToPyYAML();
        }
        RecursionGuard guard(" while writing YAML");
        if (py::len(value) == 0) {
            // Emitter.expect_flow_sequence and expect_flow_mapping, with nothing inside.
            emitter_.write_indicator(dict ? "{" : "[", true, true);
            emitter_.write_indicator(dict ? "}" : "]", false);
        } else if (dict) {
            block_mapping(py::reinterpret_borrow<py::dict>(value));
        } else {
            block_sequence(py::reinterpret_borrow<py::list>(value), place);
        }
    }

    void block_sequence(const py::list &items, const Place &place) {
        emitter_.increase_indent(false, place.mapping && !emitter_.indention());
        for (py::handle item : items) {
            emitter_.write_indent();
            emitter_.write_indicator("-", true, false, true);
            node(item, Place{false, true, false, false});
        }
        emitter_.decrease_indent();
    }

    void block_mapping(const py::dict &entries) {
        emitter_.increase_indent(false, false);
        for (auto entry : entries) {
            emitter_.write_indent();
            Scalar key;
            if (!scalar_of(entry.first, key)) {
                throw LeftToPyYAML();
            }
            const rt::TextView key_text(key.text);
            const ScalarAnalysis analysis = analyze_scalar(key_text, emitter_.allow_unicode());
            // Emitter.check_simple_key.
            if (key.tag_length + key_text.size() < 128 && !analysis.empty && !analysis.multiline) {
                write_scalar(key, analysis, Place{false, false, true, true});
                emitter_.write_indicator(":", false);
            } else {
                emitter_.write_indicator("?", true, false, true);
                write_scalar(key, analysis, Place{false, false, true, false});
                emitter_.write_indent();
                emitter_.write_indicator(":", true, false, true);
            }
            node(entry.second, Place{false, false, true, false});
        }
        emitter_.decrease_indent();
    }

    // Emitter.choose_scalar_style for a node without a style of its own, outside flow
    // collections; a tag it would have to write leaves the document to PyYAML.
    Style choose_style(const Scalar &scalar, const ScalarAnalysis &analysis, const Place &place) {
        if (!(place.simple_key && (analysis.empty || analysis.multiline)) &&
            analysis.allow_block_plain && implicit_tag(rt::TextView(scalar.text)) == scalar.tag) {
            return Style::Plain;
        }
        if (scalar.tag != PlainTag::Str) {
            throw LeftToPyYAML();
        }
        if (analysis.allow_single_quoted && !(place.simple_key && analysis.multiline)) {
            return Style::SingleQuoted;
        }
        return Style::DoubleQuoted;
    }

    void write_scalar(const Scalar &scalar, const ScalarAnalysis &analysis, const Place &place) {
        const Style style = choose_style(scalar, analysis, place);
        emitter_.increase_indent(true, false);
        const bool split = !place.simple_key;
        switch (style) {
        case Style::Plain:
            emitter_.write_plain(scalar.text, split, place.root);
            break;
        case Style::SingleQuoted:
            emitter_.write_single_quoted(scalar.text, split);
            break;
        case Style::DoubleQuoted:
            emitter_.write_double_quoted(scalar.text, split);
            break;
        }
        emitter_.decrease_indent();
    }

    Emitter emitter_;
    // PyYAML makes an anchor of a container met a second time; the data keep them alive.
    std::unordered_set<PyObject *> containers_;
};

} // namespace

py::object write_block_yaml(py::handle data, int indent, bool allow_unicode) {
    try {
        return DocumentWriter(indent, allow_unicode).write(data);
    } catch (const LeftToPyYAML &) {
        return py::object();
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return py::object();
    }
}

} // namespace tavrin::yaml
