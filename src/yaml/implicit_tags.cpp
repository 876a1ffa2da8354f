// The tag a plain scalar resolves to under YAML 1.1's implicit rules, as PyYAML's Resolver has
// them.
#include "yaml/implicit_tags.h"

#include <cstring>
#include <initializer_list>

namespace tavrin::yaml {

namespace {

// A position in a text being matched, as a regular expression's engine moves through it. Every
// rule below is deterministic: each optional part starts with a character that nothing before
// it may take, so a greedy reading gives what the backtracking one gives.
class Cursor {
public:
    // The cursor holds a reference to `text`, so the view must outlive it. `end` may stop short of
    // the text's size, which lets implicit_tag leave out a final line break.
    Cursor(const rt::TextView &text, Py_ssize_t end) : text_(text), end_(end) {}

    bool done() const { return at_ == end_; }
    Py_ssize_t position() const { return at_; }
    // Past the end this gives 0, which no caller's character set or range accepts, so matching
    // fails there.
    Py_UCS4 peek() const { return at_ < end_ ? text_[at_] : 0; }
    bool take(Py_UCS4 c) {
        if (at_ < end_ && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Only ASCII characters are looked up: strchr would find the terminator for 0, and non-ASCII
    // code points are kept out of the cast to int.
    bool take_any(const char *chars) {
        const Py_UCS4 c = peek();
        if (c != 0 && c < 0x80 && std::strchr(chars, static_cast<int>(c)) != nullptr) {
            ++at_;
            return true;
        }
        return false;
    }
    // The bounds check is needed beside peek(), since a range starting at 0 would otherwise accept
    // the end.
    bool take_range(Py_UCS4 low, Py_UCS4 high) {
        const Py_UCS4 c = peek();
        if (at_ < end_ && low <= c && c <= high) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_digit() { return take_range('0', '9'); }
    // `[0-9_]*`
    void skip_digits_or_underscores() {
        while (take_digit() || take('_')) {
        }
    }
    // One of `words`, the whole rest of the text.
    bool rest_is_one_of(std::initializer_list<const char *> words) const {
        // Matches only when the remaining length equals the word's, so `yes` does not accept
        // `yesterday`. Nothing is consumed.
        for (const char *word : words) {
            const Py_ssize_t size = static_cast<Py_ssize_t>(std::strlen(word));
            if (end_ - at_ != size) {
                continue;
            }
            bool same = true;
            for (Py_ssize_t i = 0; i < size && same; ++i) {
                same = text_[at_ + i] == static_cast<unsigned char>(word[i]);
            }
            if (same) {
                return true;
            }
        }
        return false;
    }

private:
    const rt::TextView &text_;
    Py_ssize_t end_;
    Py_ssize_t at_ = 0;
};

// `(?::[0-5]?[0-9])+`, where what follows is never a digit.
bool sexagesimal_parts(Cursor &c) {
    // One digit always comes first, and a second only when the first is 0 to 5. So `:59` takes
    // both, `:7` takes one, and in `:75` the 5 is left over, so the caller's done() fails.
    if (c.peek() != ':') {
        return false;
    }
    while (c.take(':')) {
        const Py_UCS4 first = c.peek();
        if (!c.take_digit()) {
            return false;
        }
        if (first <= '5') {
            c.take_digit();
        }
    }
    return true;
}

// `(?:[eE][-+][0-9]+)?`, then the end.
bool optional_exponent_then_end(Cursor &c) {
    // The exponent needs a sign: `1.0e3` fails here, while `1.0e+3` passes.
    if (c.take_any("eE")) {
        if (!c.take_any("-+") || !c.take_digit()) {
            return false;
        }
        while (c.take_digit()) {
        }
    }
    return c.done();
}

bool is_bool(Cursor c) {
    return c.rest_is_one_of({"yes", "Yes", "YES", "no", "No", "NO", "true", "True", "TRUE", "false",
                             "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

bool is_null(Cursor c) {
    return c.rest_is_one_of({"~", "null", "Null", "NULL", ""});
}

// Each alternative runs on its own copy of the start, since one may consume characters before
// failing that the next one needs.
bool is_float(const Cursor &start) {
    {
        // [-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?
        Cursor c = start;
        c.take_any("-+");
        if (c.take_digit()) {
            c.skip_digits_or_underscores();
            // A dot is required: `1e+3` is no float here, and no int either, while `1.` and
            // `1_0.5e-2` are floats.
            if (c.take('.')) {
                c.skip_digits_or_underscores();
                if (optional_exponent_then_end(c)) {
                    return true;
                }
            }
        }
    }
    {
        // \.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
        Cursor c = start;
        if (c.take('.') && c.take_digit()) {
            c.skip_digits_or_underscores();
            if (optional_exponent_then_end(c)) {
                return true;
            }
        }
    }
    {
        // [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
        Cursor c = start;
        c.take_any("-+");
        if (c.take_digit()) {
            c.skip_digits_or_underscores();
            // `190:20:30.15` reads as a float: the digits, then `:20` and `:30`, then a dot and
            // `15`.
            if (sexagesimal_parts(c) && c.take('.')) {
                c.skip_digits_or_underscores();
                if (c.done()) {
                    return true;
                }
            }
        }
    }
    {
        // [-+]?\.(?:inf|Inf|INF)
        Cursor c = start;
        // `+.inf` and `-.INF` pass, while nan takes no sign.
        c.take_any("-+");
        if (c.take('.') && c.rest_is_one_of({"inf", "Inf", "INF"})) {
            return true;
        }
    }
    // \.(?:nan|NaN|NAN)
    Cursor c = start;
    return c.take('.') && c.rest_is_one_of({"nan", "NaN", "NAN"});
}

bool is_int(const Cursor &start) {
    // Every int form allows one leading sign, so it is taken once and each alternative starts from
    // this copy.
    Cursor signed_ = start;
    signed_.take_any("-+");
    {
        // [-+]?0b[0-1_]+
        Cursor c = signed_;
        if (c.take('0') && c.take('b') && c.take_any("01_")) {
            while (c.take_any("01_")) {
            }
            if (c.done()) {
                return true;
            }
        }
    }
    {
        // [-+]?0[0-7_]+
        Cursor c = signed_;
        // At least one digit must follow the leading 0, so a lone `0` is left to the decimal form.
        // `09` fails here at the 9, fails the decimal form because characters follow the 0, and
        // ends as Str.
        if (c.take('0') && (c.take_range('0', '7') || c.take('_'))) {
            while (c.take_range('0', '7') || c.take('_')) {
            }
            if (c.done()) {
                return true;
            }
        }
    }
    {
        // [-+]?(?:0|[1-9][0-9_]*)
        Cursor c = signed_;
        // A leading 0 may only stand alone; otherwise the number starts with 1 to 9, so `1_000`
        // passes.
        if (c.take('0')) {
            if (c.done()) {
                return true;
            }
        } else if (c.take_range('1', '9')) {
            c.skip_digits_or_underscores();
            if (c.done()) {
                return true;
            }
        }
    }
    {
        // [-+]?0x[0-9a-fA-F_]+
        Cursor c = signed_;
        auto hex = [&c] {
            return c.take_digit() || c.take_range('a', 'f') || c.take_range('A', 'F') ||
                   c.take('_');
        };
        // `0x_1F` passes, since underscores may stand anywhere after `0x`.
        if (c.take('0') && c.take('x') && hex()) {
            while (hex()) {
            }
            if (c.done()) {
                return true;
            }
        }
    }
    // [-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+
    Cursor c = signed_;
    // Sexagesimal ints such as `190:20:30` need at least one `:` part and, unlike the float form,
    // no dot.
    if (!c.take_range('1', '9')) {
        return false;
    }
    c.skip_digits_or_underscores();
    return sexagesimal_parts(c) && c.done();
}

// [0-9]{4}-[0-9]{2}-[0-9]{2}
// | [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]*)?
//   (?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?
bool is_timestamp(const Cursor &start) {
    // digits(least, most) takes at most `most` digits greedily, so `20011-01-01` fails at the
    // fifth digit, where a dash is needed.
    Cursor c = start;
    auto digits = [&c](int least, int most) {
        int n = 0;
        while (n < most && c.take_digit()) {
            ++n;
        }
        return n >= least;
    };
    if (!digits(4, 4) || !c.take('-') || !digits(1, 2) || !c.take('-') || !digits(1, 2)) {
        return false;
    }
    if (c.done()) {
        // The date alone takes two digits for the month and the day.
        return c.position() == 10;
    }
    // The date and the time are joined by a single T or t, or by one or more spaces or tabs:
    // `2001-12-14t21:59:43.10` and `2001-12-14 21:59:43.10` both pass.
    if (!c.take_any("Tt")) {
        if (!c.take_any(" \t")) {
            return false;
        }
        while (c.take_any(" \t")) {
        }
    }
    if (!digits(1, 2) || !c.take(':') || !digits(2, 2) || !c.take(':') || !digits(2, 2)) {
        return false;
    }
    if (c.take('.')) {
        while (c.take_digit()) {
        }
    }
    if (c.done()) {
        return true;
    }
    // Whitespace may stand before the zone, which is Z or a signed hour with an optional `:mm`, as
    // in `2001-12-14 21:59:43.10 -5`.
    while (c.take_any(" \t")) {
    }
    if (c.take('Z')) {
        return c.done();
    }
    if (!c.take_any("-+") || !digits(1, 2)) {
        return false;
    }
    // A colon commits to two minute digits, so `+5:3` fails.
    if (c.take(':') && !digits(2, 2)) {
        return false;
    }
    return c.done();
}

} // namespace

PlainTag implicit_tag(const rt::TextView &text) {
    // Only one final break is dropped: `1\n` is an Int, while `1\n\n` is a Str.
    Py_ssize_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') {
        --end;
    }
    const Cursor c(text, end);
    const Py_UCS4 first = text.size() == 0 ? 0 : text[0];
    if (text.size() == 0) {
        return PlainTag::Null;
    }
    // The first character picks the resolvers registered for it. For n and N, bool is tried before
    // null, so `no` is Bool and `null` is Null.
    switch (first) {
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O':
        if (is_bool(c)) {
            return PlainTag::Bool;
        }
        return (first == 'n' || first == 'N') && is_null(c) ? PlainTag::Null : PlainTag::Str;
    case '-':
    case '+':
        // Float is tried before int: `-1.5` is Float and `-15` is Int.
        return is_float(c) ? PlainTag::Float : is_int(c) ? PlainTag::Int : PlainTag::Str;
    case '.':
        return is_float(c) ? PlainTag::Float : PlainTag::Str;
    case '<':
        return c.rest_is_one_of({"<<"}) ? PlainTag::Merge : PlainTag::Str;
    case '~':
        return is_null(c) ? PlainTag::Null : PlainTag::Str;
    case '=':
        return c.rest_is_one_of({"="}) ? PlainTag::Value : PlainTag::Str;
    case '!':
    case '&':
    case '*':
        // This uses `end`, so `!` alone or followed by one line break is Yaml, while `!!` stays
        // Str.
        return end == 1 ? PlainTag::Yaml : PlainTag::Str;
    default:
        break;
    }
    // A leading digit tries float, then int, then timestamp: `2001-12-14` fails the first two and
    // is a Timestamp, while `1.5` stops at Float.
    if (first >= '0' && first <= '9') {
        return is_float(c)       ? PlainTag::Float
               : is_int(c)       ? PlainTag::Int
               : is_timestamp(c) ? PlainTag::Timestamp
                                 : PlainTag::Str;
    }
    return PlainTag::Str;
}

// Str has no name here and falls past the switch to null.
const char *tag_name(PlainTag tag) {
    switch (tag) {
    case PlainTag::Bool:
        return "tag:yaml.org,2002:bool";
    case PlainTag::Float:
        return "tag:yaml.org,2002:float";
    case PlainTag::Int:
        return "tag:yaml.org,2002:int";
    case PlainTag::Merge:
        return "tag:yaml.org,2002:merge";
    case PlainTag::Null:
        return "tag:yaml.org,2002:null";
    case PlainTag::Timestamp:
        return "tag:yaml.org,2002:timestamp";
    case PlainTag::Value:
        return "tag:yaml.org,2002:value";
    case PlainTag::Yaml:
        return "tag:yaml.org,2002:yaml";
    case PlainTag::Str:
        break;
    }
    return nullptr;
}

} // namespace tavrin::yaml
