// The text PyYAML's emitter writes, and where it stands: column, indentation, what came last.
#include "yaml/emitter.h"

#include <cstring>

namespace tavrin::yaml {

// The old indent is pushed even when it stays, so each call pairs with one decrease_indent. The
// first level is best_indent_ in flow and 0 in block, so with 2 the block levels go 0, 2, 4.
void Emitter::increase_indent(bool flow, bool indentless) {
    indents_.push_back(indent_);
    if (indent_ == kNoIndent) {
        indent_ = flow ? best_indent_ : 0;
    } else if (!indentless) {
        indent_ += best_indent_;
    }
}

// Needs a matching increase_indent, since back() on an empty stack is undefined.
void Emitter::decrease_indent() {
    indent_ = indents_.back();
    indents_.pop_back();
}

void Emitter::write_ascii(const char *data, Py_ssize_t size) {
    out_.write_ascii(data, size);
}

void Emitter::write_text(py::handle text, Py_ssize_t begin, Py_ssize_t end) {
    column_ += end - begin;
    out_.write(text, begin, end);
}

// A space goes first only when the last output was not whitespace and the indicator needs one.
// indention_ stays true only if both it and the indicator allow it.
void Emitter::write_indicator(const char *indicator, bool need_whitespace, bool whitespace,
                              bool indention) {
    const Py_ssize_t size = static_cast<Py_ssize_t>(std::strlen(indicator));
    if (!whitespace_ && need_whitespace) {
        write_ascii(" ", 1);
        ++column_;
    }
    write_ascii(indicator, size);
    whitespace_ = whitespace;
    indention_ = indention_ && indention;
    column_ += size;
    open_ended_ = false;
}

// The line is broken if text stands on it, if it already passes the indent, or if it reaches the
// indent without trailing whitespace. The padding is then written from the spaces literal in
// chunks.
void Emitter::write_indent() {
    static const char spaces[] = "                                ";
    const Py_ssize_t indent = indent_ == kNoIndent ? 0 : indent_;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) {
        write_line_break();
    }
    if (column_ < indent) {
        whitespace_ = true;
        for (Py_ssize_t left = indent - column_; left > 0;) {
            const Py_ssize_t n = left < Py_ssize_t(sizeof spaces - 1) ? left : sizeof spaces - 1;
            write_ascii(spaces, n);
            left -= n;
        }
        column_ = indent;
    }
}

void Emitter::write_line_break(Py_UCS4 br) {
    whitespace_ = true;
    indention_ = true;
    column_ = 0;
    out_.write_char(br);
}

} // namespace tavrin::yaml
