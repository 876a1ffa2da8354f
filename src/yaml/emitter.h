// The text PyYAML's emitter writes, and where it stands: column, indentation, what came last.
#pragma once

#include "runtime/text.h"

#include <vector>

namespace tavrin::yaml {

// PyYAML's Emitter's writing state and its writing methods, for block-style output with its
// default width of 80 and line break "\n". Indicators and scalars are written exactly as the
// Emitter writes them, so the text is the same character for character.
class Emitter {
public:
    Emitter(int best_indent, bool allow_unicode)
        : best_indent_(best_indent), allow_unicode_(allow_unicode) {}

    int best_indent() const { return best_indent_; }
    bool allow_unicode() const { return allow_unicode_; }
    // True after the last thing written is an indentation or a line break, not text.
    bool indention() const { return indention_; }
    bool open_ended() const { return open_ended_; }

    // Emitter.increase_indent and the pop that ends it.
    void increase_indent(bool flow, bool indentless);
    void decrease_indent();

    void write_indicator(const char *indicator, bool need_whitespace, bool whitespace = false,
                         bool indention = false);
    void write_indent();

    // The scalar writers: `split` folds long lines at spaces (not for simple keys); a plain
    // scalar at the document's root leaves the document open-ended.
    void write_plain(py::handle text, bool split, bool root);
    void write_single_quoted(py::handle text, bool split);
    void write_double_quoted(py::handle text, bool split);

    py::str finish() { return out_.finish(); }

private:
    static constexpr Py_ssize_t kBestWidth = 80;
    static constexpr int kNoIndent = -1;

    void write_line_break(Py_UCS4 br = '\n');
    void write_text(py::handle text, Py_ssize_t begin, Py_ssize_t end);
    void write_ascii(const char *data, Py_ssize_t size);
    void write_escape(Py_UCS4 ch);
    void write_breaks(const rt::TextView &text, Py_ssize_t begin, Py_ssize_t end);

    rt::TextWriter out_;
    const int best_indent_;
    const bool allow_unicode_;
    int indent_ = kNoIndent;
    std::vector<int> indents_;
    Py_ssize_t column_ = 0;
    bool whitespace_ = true;
    bool indention_ = true;
    bool open_ended_ = false;
};

} // namespace tavrin::yaml
