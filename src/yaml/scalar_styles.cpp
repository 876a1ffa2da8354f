// PyYAML's three flow scalar styles as its emitter writes them, long lines folded at width 80.
#include "yaml/emitter.h"
#include "yaml/scalar_analysis.h"

#include <cstdio>

namespace tavrin::yaml {

namespace {

// Sentinel for the step just past the last character, so each loop below runs `end` up to `size`
// inclusive and flushes its final run; no code point reaches this value.
constexpr Py_UCS4 kEnd = 0xFFFFFFFF;

// Written as itself inside double quotes.
bool double_quoted_raw(Py_UCS4 ch, bool allow_unicode) {
    if (ch == '"' || ch == '\\' || ch == 0x85 || ch == 0x2028 || ch == 0x2029 || ch == 0xFEFF) {
        return false;
    }
    // Outside printable ASCII, only BMP characters outside the surrogates qualify, and only with
    // `allow_unicode`; U+00E9 is written raw then and as "\xE9" otherwise, and anything above
    // U+FFFD is always escaped.
    return (ch >= 0x20 && ch <= 0x7E) ||
           (allow_unicode && ((ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD)));
}

// Emitter.ESCAPE_REPLACEMENTS.
char short_escape(Py_UCS4 ch) {
    // A zero result means no short escape, and `write_escape` falls back to a hex form.
    switch (ch) {
    case 0x00:
        return '0';
    case 0x07:
        return 'a';
    case 0x08:
        return 'b';
    case 0x09:
        return 't';
    case 0x0A:
        return 'n';
    case 0x0B:
        return 'v';
    case 0x0C:
        return 'f';
    case 0x0D:
        return 'r';
    case 0x1B:
        return 'e';
    case '"':
        return '"';
    case '\\':
        return '\\';
    case 0x85:
        return 'N';
    case 0xA0:
        return '_';
    case 0x2028:
        return 'L';
    case 0x2029:
        return 'P';
    default:
        return 0;
    }
}

} // namespace

void Emitter::write_escape(Py_UCS4 ch) {
    char data[16];
    int size;
    if (const char c = short_escape(ch)) {
        data[0] = '\\';
        data[1] = c;
        size = 2;
    } else if (ch <= 0xFF) {
        size = std::snprintf(data, sizeof data, "\\x%02X", unsigned(ch));
    } else if (ch <= 0xFFFF) {
        size = std::snprintf(data, sizeof data, "\\u%04X", unsigned(ch));
    } else {
        size = std::snprintf(data, sizeof data, "\\U%08X", unsigned(ch));
    }
    write_ascii(data, size);
    column_ += size;
}

// A run of line breaks inside a scalar: a first "\n" stands for the fold, so it is doubled.
void Emitter::write_breaks(const rt::TextView &view, Py_ssize_t begin, Py_ssize_t end) {
    // Callers pass a non-empty run, so `view[begin]` is inside the text; only a leading "\n" adds
    // the extra line break.
    if (view[begin] == '\n') {
        write_line_break();
    }
    for (Py_ssize_t i = begin; i < end; ++i) {
        write_line_break(view[i]);
    }
}

void Emitter::write_plain(py::handle text, bool split, bool root) {
    // A plain scalar at the root leaves the document open-ended, so `DocumentWriter::write`
    // follows it with "...".
    if (root) {
        open_ended_ = true;
    }
    const rt::TextView view(text);
    const Py_ssize_t size = view.size();
    // Empty text writes nothing at all, not even the separating space.
    if (size == 0) {
        return;
    }
    if (!whitespace_) {
        write_ascii(" ", 1);
        ++column_;
    }
    whitespace_ = indention_ = false;
    bool spaces = false, breaks = false;
    Py_ssize_t start = 0;
    for (Py_ssize_t end = 0; end <= size; ++end) {
        const Py_UCS4 ch = end < size ? view[end] : kEnd;
        if (spaces) {
            if (ch != ' ') {
                // `start + 1 == end` means the run was exactly one space; only such a space is
                // folded into a line break, while longer runs are written as they are.
                if (start + 1 == end && column_ > kBestWidth && split) {
                    write_indent();
                    whitespace_ = indention_ = false;
                } else {
                    write_text(text, start, end);
                }
                start = end;
            }
        } else if (breaks) {
            if (!is_break(ch)) {
                write_breaks(view, start, end);
                write_indent();
                whitespace_ = indention_ = false;
                start = end;
            }
        } else if (ch == kEnd || ch == ' ' || is_break(ch)) {
            write_text(text, start, end);
            start = end;
        }
        // Past the end the flags no longer matter, since the loop stops.
        if (ch != kEnd) {
            spaces = ch == ' ';
            breaks = is_break(ch);
        }
    }
}

void Emitter::write_single_quoted(py::handle text, bool split) {
    write_indicator("'", true);
    const rt::TextView view(text);
    const Py_ssize_t size = view.size();
    bool spaces = false, breaks = false;
    Py_ssize_t start = 0;
    for (Py_ssize_t end = 0; end <= size; ++end) {
        const Py_UCS4 ch = end < size ? view[end] : kEnd;
        if (spaces) {
            if (ch != ' ') {
                // A single space at the very start or end of the text is never folded, so it stays
                // visible inside the quotes.
                if (start + 1 == end && column_ > kBestWidth && split && start != 0 &&
                    end != size) {
                    write_indent();
                } else {
                    write_text(text, start, end);
                }
                start = end;
            }
        } else if (breaks) {
            if (!is_break(ch)) {
                write_breaks(view, start, end);
                write_indent();
                start = end;
            }
        } else if (ch == kEnd || ch == ' ' || is_break(ch) || ch == '\'') {
            if (start < end) {
                write_text(text, start, end);
                start = end;
            }
        }
        if (ch == '\'') {
            write_ascii("''", 2);
            column_ += 2;
            // Skip the quote itself, which was just written doubled, so the next `write_text`
            // starts after it.
            start = end + 1;
        }
        if (ch != kEnd) {
            spaces = ch == ' ';
            breaks = is_break(ch);
        }
    }
    write_indicator("'", false);
}

void Emitter::write_double_quoted(py::handle text, bool split) {
    write_indicator("\"", true);
    const rt::TextView view(text);
    const Py_ssize_t size = view.size();
    Py_ssize_t start = 0;
    for (Py_ssize_t end = 0; end <= size; ++end) {
        const Py_UCS4 ch = end < size ? view[end] : kEnd;
        // Each character that may not stand raw flushes the pending run and is replaced by its
        // escape.
        if (ch == kEnd || !double_quoted_raw(ch, allow_unicode_)) {
            if (start < end) {
                write_text(text, start, end);
                start = end;
            }
            if (ch != kEnd) {
                write_escape(ch);
                start = end + 1;
            }
        }
        // Fold only away from the first character and the last two, at a space or right after an
        // escape, and only when the pending run would carry the line past `kBestWidth`; simple
        // keys pass `split` as false and never fold.
        if (0 < end && end < size - 1 && (ch == ' ' || start >= end) &&
            column_ + (end - start) > kBestWidth && split) {
            // The line ends with an escaped break; a space that starts the next line is
            // escaped too, or the reader would take it for indentation.
            if (start < end) {
                write_text(text, start, end);
                start = end;
            }
            write_ascii("\\", 1);
            ++column_;
            write_indent();
            whitespace_ = indention_ = false;
            // After the flush `start` is at most `end + 1`, still below `size`, so this index
            // stays inside the text.
            if (view[start] == ' ') {
                write_ascii("\\", 1);
                ++column_;
            }
        }
    }
    write_indicator("\"", false);
}

} // namespace tavrin::yaml
