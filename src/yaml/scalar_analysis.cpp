// What PyYAML's emitter finds in a scalar's text before choosing how to write it.
#include "yaml/scalar_analysis.h"

#include <cstdint>

namespace tavrin::yaml {

namespace {

// A set of ASCII characters, tested in one step: the analysis tests every character.
class AsciiSet {
public:
    // constexpr, so each set is built at compile time. Every character sets one bit in two 64-bit
    // words that cover 0 to 127.
    constexpr explicit AsciiSet(const char *chars) : bits_{} {
        for (; *chars != 0; ++chars) {
            const unsigned c = static_cast<unsigned char>(*chars);
            bits_[c / 64] |= std::uint64_t(1) << (c % 64);
        }
    }
    constexpr bool operator()(Py_UCS4 c) const {
        // Non-ASCII characters are never in a set.
        return c < 0x80 && (bits_[c / 64] >> (c % 64) & 1) != 0;
    }

private:
    std::uint64_t bits_[2];
};

// At the start of a scalar, these make it neither flow plain nor block plain.
constexpr AsciiSet kLeadingIndicator("#,[]{}&*!|>'\"%@`");
// After the first character, these rule out only the flow plain style.
constexpr AsciiSet kFlowIndicator(",?[]{}");

template <class Char> bool starts_with(const Char *text, Py_ssize_t size, char c) {
    // True only when the first three characters are all `c`, as in "---" or "..."; shorter text
    // gives false.
    return size >= 3 && text[0] == Py_UCS4(c) && text[1] == Py_UCS4(c) && text[2] == Py_UCS4(c);
}

// Printable beyond ASCII to PyYAML's writer (U+10FFFF itself not, as it writes the range).
bool printable_unicode(Py_UCS4 c) {
    // NEL (0x85) counts as printable; U+FEFF does not.
    return (c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
            (c >= 0x10000 && c < 0x10FFFF)) &&
           c != 0xFEFF;
}

template <class Char>
ScalarAnalysis analyze(const Char *text, Py_ssize_t size, bool allow_unicode) {
    ScalarAnalysis result;
    // Empty text: flow plain and block are barred, and `empty` tells the writer.
    if (size == 0) {
        result.empty = true;
        result.allow_flow_plain = false;
        result.allow_block = false;
        return result;
    }
    bool block_indicators = false, flow_indicators = false, line_breaks = false,
         special_characters = false;
    bool leading_space = false, leading_break = false, trailing_space = false,
         trailing_break = false, break_space = false, space_break = false;
    // A document marker at the start makes the text no plain scalar.
    if (starts_with(text, size, '-') || starts_with(text, size, '.')) {
        block_indicators = flow_indicators = true;
    }
    // The start counts as preceded by whitespace. `followed_by_whitespace` is about the character
    // after the current one, and it is true at the end of the text.
    bool preceded_by_whitespace = true;
    bool followed_by_whitespace = size == 1 || is_blank_or_break(text[1]);
    bool previous_space = false, previous_break = false;
    for (Py_ssize_t index = 0; index < size; ++index) {
        const Py_UCS4 ch = text[index];
        // The fast path for letters and digits. It still moves the lookahead on to the character
        // after the next.
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            // A letter or digit: nothing to note but that it is neither space nor break.
            previous_space = previous_break = preceded_by_whitespace = false;
            followed_by_whitespace = index + 2 >= size || is_blank_or_break(text[index + 2]);
            continue;
        }
        if (index == 0) {
            if (kLeadingIndicator(ch)) {
                flow_indicators = block_indicators = true;
            }
            // A leading '?' or ':' always bars flow plain; it bars block plain only before
            // whitespace. ":x" can be block plain, ": x" cannot.
            if (ch == '?' || ch == ':') {
                flow_indicators = true;
                if (followed_by_whitespace) {
                    block_indicators = true;
                }
            }
            // A leading "- " would read as a sequence entry.
            if (ch == '-' && followed_by_whitespace) {
                flow_indicators = block_indicators = true;
            }
        } else {
            if (kFlowIndicator(ch)) {
                flow_indicators = true;
            }
            if (ch == ':') {
                flow_indicators = true;
                // In "a: b", the ':' at index 1 is followed by a space, so it reads as a key
                // indicator.
                if (followed_by_whitespace) {
                    block_indicators = true;
                }
            }
            // A '#' after whitespace would start a comment.
            if (ch == '#' && preceded_by_whitespace) {
                flow_indicators = block_indicators = true;
            }
        }
        const bool is_line_break = is_break(ch);
        if (is_line_break) {
            line_breaks = true;
        }
        // Anything outside printable ASCII except '\n' is special, unless it is printable beyond
        // ASCII and Unicode is allowed. A tab is special.
        if (!(ch == '\n' || (ch >= 0x20 && ch <= 0x7E))) {
            if (!printable_unicode(ch) || !allow_unicode) {
                special_characters = true;
            }
        }
        if (ch == ' ') {
            if (index == 0) {
                leading_space = true;
            }
            if (index == size - 1) {
                trailing_space = true;
            }
            if (previous_break) {
                break_space = true;
            }
            previous_space = true;
            previous_break = false;
        } else if (is_line_break) {
            if (index == 0) {
                leading_break = true;
            }
            if (index == size - 1) {
                trailing_break = true;
            }
            if (previous_space) {
                space_break = true;
            }
            previous_space = false;
            previous_break = true;
        } else {
            previous_space = previous_break = false;
        }
        preceded_by_whitespace = is_blank_or_break(ch);
        // Moves the lookahead to the character after the next one, which the next character will
        // need.
        followed_by_whitespace = index + 2 >= size || is_blank_or_break(text[index + 2]);
    }
    // From here the flags turn into allowed styles.
    if (leading_space || leading_break || trailing_space || trailing_break) {
        result.allow_flow_plain = result.allow_block_plain = false;
    }
    // A trailing space also bars block styles.
    if (trailing_space) {
        result.allow_block = false;
    }
    if (break_space) {
        result.allow_flow_plain = result.allow_block_plain = result.allow_single_quoted = false;
    }
    // A space before a break, or a special character, bars the plain, single-quoted and block
    // styles.
    if (space_break || special_characters) {
        result.allow_flow_plain = result.allow_block_plain = result.allow_single_quoted =
            result.allow_block = false;
    }
    if (line_breaks) {
        result.allow_flow_plain = result.allow_block_plain = false;
    }
    if (flow_indicators) {
        result.allow_flow_plain = false;
    }
    if (block_indicators) {
        result.allow_block_plain = false;
    }
    // Any line break makes the scalar multiline.
    result.multiline = line_breaks;
    return result;
}

} // namespace

ScalarAnalysis analyze_scalar(const rt::TextView &text, bool allow_unicode) {
    // with_chars passes the text in its own character width, and analyze is instantiated for each
    // width.
    return text.with_chars(
        [&](const auto *chars, Py_ssize_t size) { return analyze(chars, size, allow_unicode); });
}

} // namespace tavrin::yaml
