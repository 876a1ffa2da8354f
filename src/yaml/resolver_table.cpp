// Whether a resolver class's implicit resolvers are PyYAML's own, which implicit_tags.h copies.
#include "yaml/resolver_table.h"

#include "runtime/runtime.h"
#include "yaml/implicit_tags.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::yaml {

namespace {

// Each resolver's regular expression as PyYAML compiles it, with the whitespace that its
// verbose patterns ignore left out.
const char *expected_pattern(PlainTag tag, bool &verbose) {
    // Patterns count as verbose unless the case below says otherwise; only Merge, Value and Yaml
    // clear it.
    verbose = true;
    switch (tag) {
    case PlainTag::Bool:
        // Compared as exact text after the ignored whitespace is removed. Any other spelling, even
        // one that matches the same texts, makes the table not PyYAML's.
        return "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$";
    case PlainTag::Float:
        return "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?"
               "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
               "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
               "|[-+]?\\.(?:inf|Inf|INF)"
               "|\\.(?:nan|NaN|NAN))$";
    case PlainTag::Int:
        return "^(?:[-+]?0b[0-1_]+"
               "|[-+]?0[0-7_]+"
               "|[-+]?(?:0|[1-9][0-9_]*)"
               "|[-+]?0x[0-9a-fA-F_]+"
               "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$";
    case PlainTag::Null:
        return "^(?:~|null|Null|NULL|)$";
    case PlainTag::Timestamp:
        return "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
               "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
               "(?:[Tt]|[ \\t]+)[0-9][0-9]?"
               ":[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
               "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$";
    case PlainTag::Merge:
        verbose = false;
        return "^(?:<<)$";
    case PlainTag::Value:
        verbose = false;
        return "^(?:=)$";
    case PlainTag::Yaml:
        verbose = false;
        return "^(?:!|&|\\*)$";
    case PlainTag::Str:
        // Str has no resolver. tags_for never lists it, so no pattern is checked against this.
        break;
    }
    return "";
}

// A verbose pattern without the whitespace its engine ignores: outside character classes, and
// not escaped.
std::string without_ignored_space(const std::string &pattern) {
    std::string kept;
    bool in_class = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            kept += c;
            kept += pattern[++i];
            continue;
        }
        // Inside a character class whitespace is kept: "[ \t]+" keeps its space.
        if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (!in_class && std::strchr(" \t\n\r\f\v", c) != nullptr) {
            continue;
        }
        kept += c;
    }
    return kept;
}

// True when `regexp` is a compiled pattern that matches exactly what `tag`'s resolver in PyYAML
// matches. Compiled patterns cannot change, so each one found right is remembered (and kept
// alive, so its address stays its own).
bool is_pyyaml_pattern(py::handle regexp, PlainTag tag) {
    // Never freed. It holds a reference to each pattern it remembers, so no remembered address can
    // pass to another object.
    static std::vector<std::pair<PyObject *, PlainTag>> *known =
        new std::vector<std::pair<PyObject *, PlainTag>>();
    for (const auto &entry : *known) {
        if (entry.first == regexp.ptr()) {
            // A remembered pattern answers only for the tag it was remembered with.
            return entry.second == tag;
        }
    }
    static const rt::Name pattern_name("pattern"), flags_name("flags");
    // re.VERBOSE's flag value.
    constexpr long kVerbose = 64;
    py::object pattern = rt::attribute_or(regexp, pattern_name, py::none());
    py::object flags = rt::attribute_or(regexp, flags_name, py::none());
    // An object without a str pattern and an int flags attribute is refused.
    if (!rt::is_exact_str(pattern) || !rt::is_exact_int(flags)) {
        return false;
    }
    bool verbose = false;
    const std::string expected = expected_pattern(tag, verbose);
    // Of the flags, only the verbose bit is compared; the other bits are ignored.
    const bool is_verbose = (flags.cast<long>() & kVerbose) != 0;
    const std::string text = pattern.cast<std::string>();
    if (is_verbose != verbose || (verbose ? without_ignored_space(text) : text) != expected ||
        known->size() >= 64) {
        return false;
    }
    // The new reference keeps the pattern alive for as long as it stays in the list.
    known->emplace_back(regexp.inc_ref().ptr(), tag);
    return true;
}

} // namespace

bool is_pyyaml_resolver_table(py::handle resolvers) {
    // Each resolver's tag and the characters it is registered for, in registration order.
    static const struct {
        // PyYAML registers each resolver for every character in `first`; `empty` also registers it
        // for the empty text.
        PlainTag tag;
        const char *first;
        bool empty;
    } registered[] = {
        {PlainTag::Bool, "yYnNtTfFoO", false},  {PlainTag::Float, "-+0123456789.", false},
        {PlainTag::Int, "-+0123456789", false}, {PlainTag::Merge, "<", false},
        {PlainTag::Null, "~nN", true},          {PlainTag::Timestamp, "0123456789", false},
        {PlainTag::Value, "=", false},          {PlainTag::Yaml, "!&*", false},
    };
    // The tags registered for a key: "" for the empty text, else its one character.
    auto tags_for = [](Py_UCS4 first, bool empty) {
        std::vector<PlainTag> tags;
        for (const auto &entry : registered) {
            // The empty key has only Null. A character of 0 or outside ASCII has no tags.
            if (empty ? entry.empty
                      : first > 0 && first < 0x80 &&
                            std::strchr(entry.first, static_cast<int>(first)) != nullptr) {
                tags.push_back(entry.tag);
            }
        }
        return tags;
    };
    // Computed once: one key for the empty text, plus one for each ASCII character that has any
    // tag.
    static const size_t key_count = [&] {
        size_t count = 1;
        for (Py_UCS4 c = 1; c < 0x80; ++c) {
            count += !tags_for(c, false).empty();
        }
        return count;
    }();
    // With the count equal and each key checked below, a missing or extra key makes the table
    // differ.
    if (!rt::is_exact_dict(resolvers) || py::len(resolvers) != key_count) {
        return false;
    }
    for (auto item : py::reinterpret_borrow<py::dict>(resolvers)) {
        // Keys must be str of at most one character, and values exact lists.
        if (!rt::is_exact_str(item.first) || py::len(item.first) > 1 ||
            !rt::is_exact_list(item.second)) {
            return false;
        }
        const rt::TextView key(item.first);
        const std::vector<PlainTag> tags = tags_for(key.size() ? key[0] : 0, !key.size());
        py::list found = py::reinterpret_borrow<py::list>(item.second);
        // A key with no tags, or a list of another length, fails. "1" has Float, Int and
        // Timestamp, so its list must hold those three pairs in that order.
        if (tags.empty() || found.size() != tags.size()) {
            return false;
        }
        for (size_t i = 0; i < tags.size(); ++i) {
            py::handle pair = found[i];
            // Each entry must be a (tag, regexp) pair; a tuple subclass also passes.
            if (!py::isinstance<py::tuple>(pair) || py::len(pair) != 2) {
                return false;
            }
            py::tuple entry = py::reinterpret_borrow<py::tuple>(pair);
            py::object tag = entry[0];
            // The tag must equal tag_name's text, and the regexp must be PyYAML's pattern for that
            // tag.
            if (!rt::is_exact_str(tag) || !tag.equal(py::str(tag_name(tags[i]))) ||
                !is_pyyaml_pattern(entry[1], tags[i])) {
                return false;
            }
        }
    }
    return true;
}

} // namespace tavrin::yaml
