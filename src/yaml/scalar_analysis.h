// What PyYAML's emitter finds in a scalar's text before choosing how to write it.
#pragma once

#include "runtime/text.h"

namespace tavrin::yaml {

// YAML's line breaks, as PyYAML's writer and reader take them: "\n", U+0085, U+2028, U+2029.
inline bool is_break(Py_UCS4 c) {
    return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// What may stand beside an indicator without making it one: the end, NUL, space, tab, CR and the
// line breaks.
inline bool is_blank_or_break(Py_UCS4 c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c);
}

// Emitter.analyze_scalar's result: which styles can write the text as it is.
struct ScalarAnalysis {
    bool empty = false;
    bool multiline = false;
    bool allow_flow_plain = true;
    bool allow_block_plain = true;
    bool allow_single_quoted = true;
    bool allow_double_quoted = true;
    bool allow_block = true;
};

// Emitter.analyze_scalar, for a writer that writes non-ASCII printable characters as themselves
// where `allow_unicode`, and escapes them otherwise.
ScalarAnalysis analyze_scalar(const rt::TextView &text, bool allow_unicode);

} // namespace tavrin::yaml
