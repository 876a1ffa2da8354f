// YAML's own rules for blanks, line breaks and printable characters, and texts kept to them.
#include "yaml/chars.h"

#include "runtime/text.h"

#include <optional>

namespace tavrin::yaml {

using rt::TextView;
using rt::TextWriter;

namespace {

bool is_unicode_break(Py_UCS4 c) {
    return c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The characters a YAML stream may hold as they are (tab, line feed, carriage return and the
// printable ranges YAML defines).
bool is_yaml_printable(Py_UCS4 c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7e) || c == 0x85 ||
           (c >= 0xa0 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

bool needs_change(Py_UCS4 c) {
    return c == '\r' || is_unicode_break(c) || !is_yaml_printable(c);
}

// The character that an escape of a double-quoted scalar with one fixed meaning stands for.
std::optional<Py_UCS4> simple_escape(Py_UCS4 c) {
    switch (c) {
    case '0':
        return 0x00;
    case 'a':
        return 0x07;
    case 'b':
        return 0x08;
    case 't':
    case '\t':
        return 0x09;
    case 'n':
        return 0x0a;
    case 'v':
        return 0x0b;
    case 'f':
        return 0x0c;
    case 'r':
        return 0x0d;
    case 'e':
        return 0x1b;
    case ' ':
    case '"':
    case '\\':
    case '/':
        return c;
    case 'N':
        return 0x85;
    case '_':
        return 0xa0;
    case 'L':
        return 0x2028;
    case 'P':
        return 0x2029;
    default:
        return std::nullopt;
    }
}

int hex_value(Py_UCS4 c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// Reads one scalar, keeping what a line break between its lines turns into: the blanks before
// the break go, the indentation after it goes, and the break becomes a space, or one line feed
// for each empty line that follows it.
class ScalarReader {
public:
    ScalarReader(const TextView &v, Py_ssize_t end, std::u32string &out)
        : v_(v), end_(end), out_(out) {}

    bool quoted(Py_ssize_t i, bool dq) {
        while (i < end_) {
            const Py_UCS4 c = v_[i];
            if (c == (dq ? '"' : '\'')) {
                if (!dq && i + 1 < end_ && v_[i + 1] == '\'') {
                    text('\'');
                    i += 2;
                    continue;
                }
                return only_blanks_from(i + 1);
            }
            if (dq && c == '\\') {
                if (!escape(i)) {
                    return false;
                }
                continue;
            }
            if (c == '\n') {
                i = fold(i + 1, false);
                continue;
            }
            text(c);
            ++i;
        }
        return false; // never closed
    }

    bool plain(Py_ssize_t i) {
        while (i < end_) {
            const Py_UCS4 c = v_[i];
            if (c == '\n') {
                i = fold(i + 1, false);
                continue;
            }
            const bool blank_before = i == 0 || is_yaml_space(v_[i - 1]);
            const bool blank_after = i + 1 >= end_ || is_yaml_space(v_[i + 1]);
            if ((c == ':' && blank_after) || (c == '#' && blank_before)) {
                return false; // a mapping or a comment: more than one scalar
            }
            text(c);
            ++i;
        }
        out_.resize(kept_);
        return true;
    }

private:
    void text(Py_UCS4 c) {
        out_.push_back(c);
        if (!is_yaml_blank(c)) {
            kept_ = out_.size();
        }
    }

    // Past the line break before `i`: the new position. An escaped break adds nothing itself.
    Py_ssize_t fold(Py_ssize_t i, bool escaped) {
        if (!escaped) {
            out_.resize(kept_);
        }
        int breaks = 0;
        while (true) {
            while (i < end_ && is_yaml_blank(v_[i])) {
                ++i;
            }
            if (i >= end_ || v_[i] != '\n') {
                break;
            }
            ++breaks;
            ++i;
        }
        if (breaks == 0 && !escaped) {
            out_.push_back(' ');
        }
        out_.append(static_cast<size_t>(breaks), U'\n');
        kept_ = out_.size();
        return i;
    }

    bool escape(Py_ssize_t &i) {
        if (i + 1 >= end_) {
            return false;
        }
        const Py_UCS4 c = v_[i + 1];
        if (c == '\n') {
            i = fold(i + 2, true);
            return true;
        }
        if (std::optional<Py_UCS4> replacement = simple_escape(c)) {
            out_.push_back(*replacement);
            kept_ = out_.size();
            i += 2;
            return true;
        }
        const int width = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
        if (width == 0 || i + 2 + width > end_) {
            return false;
        }
        Py_UCS4 code = 0;
        for (int k = 0; k < width; ++k) {
            const int digit = hex_value(v_[i + 2 + k]);
            if (digit < 0) {
                return false;
            }
            code = code * 16 + static_cast<Py_UCS4>(digit);
        }
        if (code > 0x10ffff) {
            return false;
        }
        out_.push_back(code);
        kept_ = out_.size();
        i += 2 + width;
        return true;
    }

    bool only_blanks_from(Py_ssize_t i) const {
        for (; i < end_; ++i) {
            if (!is_yaml_space(v_[i])) {
                return false;
            }
        }
        return true;
    }

    const TextView &v_;
    Py_ssize_t end_;
    std::u32string &out_;
    size_t kept_ = 0; // the length to cut back to at a line break: blanks before it go
};

void write_escape(TextWriter &out, Py_UCS4 c) {
    static const char digits[] = "0123456789abcdef";
    char buffer[10] = {'\\'};
    int width = c <= 0xff ? 2 : c <= 0xffff ? 4 : 8;
    buffer[1] = width == 2 ? 'x' : width == 4 ? 'u' : 'U';
    for (int i = 0; i < width; ++i) {
        buffer[2 + i] = digits[(c >> (4 * (width - 1 - i))) & 0xf];
    }
    out.write_ascii(buffer, 2 + width);
}

} // namespace

bool read_flow_scalar(const TextView &text, Py_ssize_t begin, Py_ssize_t end, std::u32string &out) {
    out.clear();
    while (begin < end && is_yaml_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_yaml_space(text[end - 1])) {
        --end;
    }
    if (begin == end) {
        return false; // an empty plain scalar is null, not text
    }
    ScalarReader reader(text, end, out);
    const Py_UCS4 first = text[begin];
    if (first == '\'' || first == '"') {
        return reader.quoted(begin + 1, first == '"');
    }
    static const char32_t indicators[] = U"-?:,[]{}#&*!|>'\"%@`";
    for (const char32_t *p = indicators; *p; ++p) {
        if (first == *p) {
            return false; // not a plain scalar the writer would leave unquoted
        }
    }
    return reader.plain(begin);
}

py::object comment_safe(py::handle text) {
    if (!py::isinstance<py::str>(text)) {
        return py::reinterpret_borrow<py::object>(text);
    }
    TextView view(text);
    Py_ssize_t first = 0;
    while (first < view.size() && !needs_change(view[first])) {
        ++first;
    }
    if (first == view.size()) {
        return py::reinterpret_borrow<py::object>(text);
    }
    TextWriter out;
    out.write(text, 0, first);
    for (Py_ssize_t i = first; i < view.size(); ++i) {
        const Py_UCS4 c = view[i];
        if (c == '\r' || is_unicode_break(c)) {
            out.write_char('\n');
            if (c == '\r' && i + 1 < view.size() && view[i + 1] == '\n') {
                ++i; // CR LF is one line break
            }
        } else if (!is_yaml_printable(c)) {
            write_escape(out, c);
        } else {
            out.write_char(c);
        }
    }
    return out.finish();
}

bool holds_folded_break(py::handle yaml_text) {
    return rt::contains_char(yaml_text, 0x85) || rt::contains_char(yaml_text, 0x2028) ||
           rt::contains_char(yaml_text, 0x2029);
}

} // namespace tavrin::yaml
