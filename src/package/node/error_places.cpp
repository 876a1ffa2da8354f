// Where in a YAML text the errors of a failed validation lie, and hints where YAML 1.1 surprised.
#include "package/node/error_places.h"

#include "package/node/yaml_traps.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "yaml/document.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

namespace tavrin::package {

using namespace rt;
using namespace yaml;

namespace {

// The questions the places ask of the document the load built: what a node reads as, how it is
// written, where it stands, and which pair of a mapping the loader keeps for a name.
class Places {
public:
    Places(const YamlDocument &doc, bool have_text) : doc_(doc), have_text_(have_text) {}

    const YamlDocument &doc() const { return doc_; }
    bool have_text() const { return have_text_; }
    int root() const { return doc_.root(); }
    const YamlNode &node(int id) const { return doc_.node(id); }
    bool is(int id, YamlNode::Kind kind) const { return id >= 0 && node(id).kind == kind; }

    // What the node reads as; null when it does not construct on its own (a key that is itself
    // a collection, say).
    py::object value(int id) const {
        py::object value;
        std::optional<py::error_already_set> failed =
            failure_of([&] { value = doc_.construct(id); });
        if (failed && !failed->matches(PyExc_Exception)) {
            throw *failed;
        }
        return value;
    }

    bool is_plain_scalar(int id) const {
        return is(id, YamlNode::Kind::Scalar) && node(id).style == 0;
    }

    // A plain scalar's text as written.
    py::str plain_text(int id) const {
        const YamlNode &n = node(id);
        return substring(doc_.text(), n.value_start, std::max(n.value_start, n.end));
    }

    // A scalar key as the text spells it: its text where it reads as one, else as written.
    py::object spelled(int id) const {
        if (!is_plain_scalar(id)) {
            py::object read = value(id);
            if (read && is_str(read)) {
                return read;
            }
        }
        return plain_text(id);
    }

    void set_place(Finding &finding, int id) const {
        const Py_ssize_t at = node(id).start;
        finding.line = doc_.line_number(at);
        finding.column = doc_.column_of(at) + 1;
    }

    bool names_key(int key, py::handle name) const {
        py::object read = value(key);
        if (!read) {
            return false;
        }
        // pydantic names a key read as a boolean by its integer value.
        bool both_integers = py::isinstance<py::int_>(read) && py::isinstance<py::int_>(name);
        return (both_integers || py::type::of(read).is(py::type::of(name))) && read.equal(name);
    }

    // The pair of `mapping` that the loader keeps for `name`, as keys' and values' node ids: the
    // last of its own keys, else what its merge keys (`<<`) bring in, the later merge key first
    // and, in a list of mappings merged, the earlier mapping first.
    bool find_pair(int mapping, py::handle name, int &key, int &found) const {
        RecursionGuard guard(" while placing errors in YAML");
        const std::vector<YamlChild> &items = doc_.children(mapping);
        for (size_t i = items.size(); i >= 2; i -= 2) {
            if (!node(items[i - 2].node).merge && names_key(items[i - 2].node, name)) {
                key = items[i - 2].node;
                found = items[i - 1].node;
                return true;
            }
        }
        for (size_t i = items.size(); i >= 2; i -= 2) {
            if (!node(items[i - 2].node).merge) {
                continue;
            }
            const int merged = items[i - 1].node;
            if (merged == mapping) {
                continue; // merged into itself: the loader's error, not a place
            }
            if (is(merged, YamlNode::Kind::Mapping) && find_pair(merged, name, key, found)) {
                return true;
            }
            if (is(merged, YamlNode::Kind::Sequence)) {
                for (const YamlChild &part : doc_.children(merged)) {
                    if (part.node != mapping && is(part.node, YamlNode::Kind::Mapping) &&
                        find_pair(part.node, name, key, found)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

private:
    const YamlDocument &doc_;
    bool have_text_;
};

// How far an error's loc leads into the document.
struct Spot {
    int node = -1;            // the deepest node reached
    int key = -1;             // the key above `node`, when reached through a mapping
    int missed_in = -1;       // the mapping where the last element was looked for in vain
    bool reached_end = false; // the last element of the loc was found
    bool at_key = false;      // the loc ends at a key rather than at its value
};

// Elements that name nothing in the text (a union member's tag, a missing field) are passed over.
Spot follow(const Places &places, py::handle loc) {
    Spot spot;
    spot.node = places.root();
    for (py::handle name : loc) {
        spot.reached_end = false;
        spot.missed_in = -1;
        if (spot.node < 0) {
            continue;
        }
        if (py::isinstance<py::str>(name) && name.equal(py::str("[key]")) && spot.key >= 0) {
            spot.at_key = spot.reached_end = true;
        } else if (places.is(spot.node, YamlNode::Kind::Mapping)) {
            int key = -1, found = -1;
            if (places.find_pair(spot.node, name, key, found)) {
                spot.key = key;
                spot.node = found;
                spot.reached_end = true;
            } else {
                spot.missed_in = spot.node;
            }
        } else if (places.is(spot.node, YamlNode::Kind::Sequence) &&
                   py::type::of(name).is(py::type::of(py::int_(0)))) {
            const std::vector<YamlChild> &items = places.doc().children(spot.node);
            long index = name.cast<long>();
            if (index >= 0 && index < static_cast<long>(items.size())) {
                spot.key = -1;
                spot.node = items[static_cast<size_t>(index)].node;
                spot.reached_end = true;
            }
        }
    }
    return spot;
}

// True when [begin, end) of `v` reads `text` (ASCII) at `at`.
bool reads_at(const TextView &v, Py_ssize_t at, Py_ssize_t end, const char *text) {
    for (; *text != '\0'; ++text, ++at) {
        if (at >= end || v[at] != static_cast<Py_UCS4>(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

// One wrapper `function-<mode>[<validator>(), <inner>]` around [begin, end): narrows the range
// to <inner>, or gives false.
bool unwrap_validator(const TextView &v, Py_ssize_t &begin, Py_ssize_t &end) {
    if (!reads_at(v, begin, end, "function-") || end - begin < 2 || v[end - 1] != ']') {
        return false;
    }
    Py_ssize_t at = begin + 9;
    while (at < end && v[at] >= 'a' && v[at] <= 'z') {
        ++at;
    }
    if (at >= end || v[at] != '[') {
        return false;
    }
    for (++at; at < end && v[at] != '[' && v[at] != ']'; ++at) {
        if (reads_at(v, at, end, "(), ")) {
            begin = at + 4;
            end -= 1;
            return begin <= end;
        }
    }
    return false;
}

} // namespace

py::object member_label(py::handle part) {
    if (!is_str(part)) {
        return py::reinterpret_borrow<py::object>(part);
    }
    TextView v(part);
    Py_ssize_t begin = 0, end = v.size();
    bool unwrapped = false;
    while (unwrap_validator(v, begin, end)) {
        unwrapped = true;
    }
    return unwrapped ? py::object(substring(part, begin, end))
                     : py::reinterpret_borrow<py::object>(part);
}

py::list readable_loc(py::handle loc) {
    py::list parts;
    for_each(loc, [&](py::handle part) { parts.append(member_label(part)); });
    return parts;
}

namespace {

py::str dotted(py::handle loc) {
    py::list parts;
    for (py::handle name : readable_loc(loc)) {
        parts.append(py::str(name));
    }
    static const Name join("join");
    return call_method(py::str("."), join, parts);
}

void add_hint(const Places &places, std::vector<Finding> &findings, int node, py::str message) {
    Finding hint;
    hint.hint = true;
    hint.message = std::move(message);
    if (node >= 0) {
        places.set_place(hint, node);
    }
    for (const Finding &seen : findings) {
        if (seen.hint && seen.line == hint.line && seen.column == hint.column &&
            seen.message.equal(hint.message)) {
            return;
        }
    }
    findings.push_back(std::move(hint));
}

// A plain scalar's trap, read from the one table: null when it fell in none.
py::object trap_of(const Places &places, int node, node::TrapPlace place) {
    if (!places.is_plain_scalar(node)) {
        return py::object();
    }
    py::object value = places.value(node);
    return value ? node::yaml_trap(places.plain_text(node), value, place) : value;
}

void add_key_trap_hint(const Places &places, std::vector<Finding> &findings, int key) {
    if (py::object message = trap_of(places, key, node::TrapPlace::Key)) {
        add_hint(places, findings, key, message);
    }
}

// An unquoted `on:` or `yes:` reads as a boolean, so the field of that spelling stays missing;
// otherwise a key spelled nearly as the missing field is likely that field mistyped.
void hint_missing_field(const Places &places, std::vector<Finding> &findings, const Spot &spot,
                        py::handle field) {
    if (spot.missed_in < 0 || !py::isinstance<py::str>(field)) {
        return;
    }
    static const Name lower("lower"), get_close_matches("get_close_matches"), index("index");
    py::object wanted = call_method(field, lower);
    const std::vector<YamlChild> &items = places.doc().children(spot.missed_in);
    py::list spellings;
    std::vector<int> keys;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        const int key = items[i].node;
        if (!places.is_plain_scalar(key)) {
            continue;
        }
        py::object text = places.plain_text(key);
        if (call_method(text, lower).equal(wanted)) {
            add_key_trap_hint(places, findings, key);
            return;
        }
        spellings.append(text);
        keys.push_back(key);
    }
    // As difflib judges it, the same measure as the warnings of keys a model ignores.
    py::object difflib = py::module_::import("difflib");
    py::list close =
        call_method(difflib, get_close_matches, field, spellings, py::int_(1), py::float_(0.6));
    if (py::len(close) > 0) {
        const auto at = call_method(spellings, index, close[0]).cast<size_t>();
        add_hint(places, findings, keys[at],
                 py::str("`{}` is not a field here; did you mean `{}`?").format(close[0], field));
    }
}

// Whether the error's input is what `node` reads as, so that its text explains it.
bool reads_as(const Places &places, int node, py::handle input) {
    py::object value = places.value(node);
    return value && py::type::of(value).is(py::type::of(input)) && value.equal(input);
}

void add_hints(const Places &places, std::vector<Finding> &findings, py::handle error,
               const Spot &spot, int target) {
    py::object type = error["type"];
    static const Name get("get");
    py::object input = call_method(error, get, py::str("input"));
    py::object loc = error["loc"];
    bool key_error = type.equal(py::str("invalid_key")) || type.equal(py::str("unknown_key"));
    if (type.equal(py::str("missing")) && !spot.reached_end && py::len(loc) > 0) {
        hint_missing_field(places, findings, spot, loc[py::int_(-1)]);
    } else if ((key_error || spot.at_key) && spot.key >= 0) {
        add_key_trap_hint(places, findings, spot.key);
    } else if (spot.reached_end && spot.node >= 0) {
        // Text was expected, or the value is a boolean: what YAML made of the plain text.
        bool text_expected = type.equal(py::str("string_type")) ||
                             type.equal(py::str("literal_error")) || type.equal(py::str("enum"));
        bool surprising = text_expected || py::isinstance<py::bool_>(input);
        py::object message;
        if (surprising && reads_as(places, spot.node, input)) {
            message = trap_of(places, spot.node, node::TrapPlace::Text);
        }
        if (message) {
            add_hint(places, findings, target, message);
        }
    }
}

bool is_empty_scalar(const Places &places, int node) {
    return places.is_plain_scalar(node) && places.node(node).end <= places.node(node).value_start;
}

py::str place_text(const Places &places, int node) {
    Finding place;
    places.set_place(place, node);
    return py::str("{}:{}").format(place.line, place.column);
}

// A mapping's own keys that it holds again, each placed at the later key, which the loader keeps.
// Merged keys (`<<`) are not the mapping's own: an explicit key overrides them by design. Nodes
// that aliases share are looked into once. With `numbers`, the same walk finds instead every
// plain scalar, key or value, that YAML 1.1 read as a number other than written.
class DuplicateKeys {
public:
    DuplicateKeys(const Places &places, std::vector<Finding> &findings, bool numbers = false)
        : places_(places), findings_(findings), numbers_(numbers),
          seen_(static_cast<size_t>(places.doc().node_count()), false) {}

    void look_into(int node, const py::list &loc) {
        if (seen_[static_cast<size_t>(node)]) {
            return;
        }
        seen_[static_cast<size_t>(node)] = true;
        if (numbers_ && places_.is(node, YamlNode::Kind::Scalar)) {
            report_number(node, loc);
        } else if (places_.is(node, YamlNode::Kind::Mapping)) {
            RecursionGuard guard(" while placing errors in YAML");
            look_into_mapping(node, loc);
        } else if (places_.is(node, YamlNode::Kind::Sequence)) {
            RecursionGuard guard(" while placing errors in YAML");
            long index = 0;
            for (const YamlChild &item : places_.doc().children(node)) {
                look_into(item.node, extended(loc, py::int_(index++)));
            }
        }
    }

private:
    static py::list extended(const py::list &loc, py::handle name) {
        py::list longer;
        for (py::handle element : loc) {
            longer.append(element);
        }
        longer.append(name);
        return longer;
    }

    void look_into_mapping(int node, const py::list &loc) {
        py::dict first_key_of;
        const std::vector<YamlChild> &items = places_.doc().children(node);
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            const int key = items[i].node;
            py::object name;
            if (places_.is(key, YamlNode::Kind::Scalar) && !places_.node(key).merge) {
                name = places_.value(key);
            }
            if (numbers_) {
                look_into(key, name ? extended(loc, name) : loc);
            } else if (name) {
                if (first_key_of.contains(name)) {
                    report(key, first_key_of[name].cast<int>(), extended(loc, name));
                }
                first_key_of[name] = py::int_(key);
            }
            look_into(items[i + 1].node, name ? extended(loc, name) : loc);
        }
    }

    void report(int key, int earlier, const py::list &loc) {
        Finding finding;
        finding.loc = dotted(loc);
        finding.message = py::str("duplicate key: replaces the value given at {}")
                              .format(place_text(places_, earlier));
        py::dict error;
        error["type"] = py::str("duplicate_key");
        error["loc"] = py::tuple(loc);
        error["msg"] = finding.message;
        finding.error = std::move(error);
        places_.set_place(finding, key);
        findings_.push_back(std::move(finding));
    }

    void report_number(int node, const py::list &loc) {
        py::object message = trap_of(places_, node, node::TrapPlace::Number);
        if (!message) {
            return;
        }
        Finding finding;
        finding.warning = true;
        places_.set_place(finding, node);
        finding.loc = dotted(loc);
        finding.message = message;
        py::dict entry;
        entry["type"] = py::str("yaml_number");
        entry["loc"] = py::tuple(loc);
        entry["msg"] = message;
        finding.error = std::move(entry);
        findings_.push_back(std::move(finding));
    }

    const Places &places_;
    std::vector<Finding> &findings_;
    const bool numbers_;
    std::vector<bool> seen_;
};

void add_duplicate_keys(const Places &places, std::vector<Finding> &findings) {
    if (places.root() >= 0) {
        DuplicateKeys(places, findings).look_into(places.root(), py::list());
    }
}

// "`prot` is not a field of `server`; did you mean `port`?", with the key as the text spells it
// and the nearest of the fields the entry lists, as difflib finds it.
py::str unknown_key_message(const Places &places, py::handle entry, const Spot &spot) {
    py::object loc = entry["loc"];
    py::object key = py::len(loc) > 0 ? py::object(loc[py::int_(-1)]) : py::object(py::str(""));
    py::object spelled = places.is(spot.key, YamlNode::Kind::Scalar) ? places.spelled(spot.key)
                                                                     : py::object(py::str(key));
    py::str message = py::str("`{}` is not a field of `{}`").format(spelled, entry["owner"]);
    py::list close = py::module_::import("difflib").attr("get_close_matches")(
        spelled, entry["fields"], "n"_a = 1);
    if (py::len(close) > 0) {
        message = py::str("{}; did you mean `{}`?").format(message, close[0]);
    }
    return message;
}

// Every entry of `errors` placed in the document, each followed by its hints.
std::vector<Finding> place_each(const Places &places, py::handle errors) {
    std::vector<Finding> findings;
    for (py::handle error : errors) {
        Spot spot = follow(places, error["loc"]);
        py::object type = error["type"];
        const bool unknown_key = type.equal(py::str("unknown_key"));
        bool key_error = unknown_key || type.equal(py::str("extra_forbidden")) ||
                         type.equal(py::str("invalid_key"));
        // A key stands for its value where the value has no text of its own to point at.
        int target = spot.node;
        if (spot.key >= 0 && spot.reached_end &&
            (spot.at_key || key_error || is_empty_scalar(places, spot.node))) {
            target = spot.key;
        }
        Finding finding;
        finding.error = py::reinterpret_borrow<py::object>(error);
        finding.loc = dotted(error["loc"]);
        finding.message = py::str(error["msg"]);
        if (unknown_key) {
            finding.warning = true;
            finding.message = unknown_key_message(places, error, spot);
            py::dict entry(py::reinterpret_borrow<py::dict>(error));
            entry["msg"] = finding.message;
            finding.error = std::move(entry);
        }
        if (target >= 0) {
            places.set_place(finding, target);
        }
        findings.push_back(std::move(finding));
        add_hints(places, findings, error, spot, target);
    }
    return findings;
}

// The document of `text` (None: the text could not be read again, and nothing has a place), as
// a model loaded it.
YamlDocument document_of(py::handle yaml, py::handle text) {
    py::object source = text.is_none() ? py::str("") : py::reinterpret_borrow<py::object>(text);
    return YamlDocument(yaml, source, YamlDocument::Nodes::Any, AliasBudget::Model);
}

} // namespace

std::vector<Finding> duplicate_keys(const YamlDocument &doc) {
    std::vector<Finding> findings;
    add_duplicate_keys(Places(doc, true), findings);
    return findings;
}

std::vector<Finding> duplicate_keys(py::handle yaml, py::handle text) {
    return duplicate_keys(document_of(yaml, text));
}

std::vector<Finding> place_errors(const YamlDocument &doc, py::handle errors, bool have_text) {
    Places places(doc, have_text);
    std::vector<Finding> duplicates;
    add_duplicate_keys(places, duplicates);
    std::vector<Finding> findings = place_each(places, errors);
    if (places.root() < 0 && have_text) {
        add_hint(places, findings, -1, py::str("the file is empty"));
    }
    findings.insert(findings.end(), duplicates.begin(), duplicates.end());
    return findings;
}

std::vector<Finding> place_errors(py::handle yaml, py::handle text, py::handle errors) {
    return place_errors(document_of(yaml, text), errors, !text.is_none());
}

std::vector<Finding> place_entries(py::handle yaml, py::handle text, py::handle errors) {
    return place_each(Places(document_of(yaml, text), !text.is_none()), errors);
}

std::vector<Finding> place_warnings(const YamlDocument &doc, py::handle unknown,
                                    const std::vector<Finding> &placed) {
    Places places(doc, true);
    std::vector<Finding> numbers;
    if (places.root() >= 0) {
        DuplicateKeys(places, numbers, true).look_into(places.root(), py::list());
    }
    std::vector<Finding> findings = place_each(places, unknown);
    for (Finding &number : numbers) {
        bool explained = false;
        for (const Finding &seen : placed) {
            explained = explained || (seen.line == number.line && seen.column == number.column);
        }
        if (!explained) {
            findings.push_back(std::move(number));
        }
    }
    return findings;
}

std::vector<Finding> place_warnings(py::handle yaml, py::handle text, py::handle unknown,
                                    const std::vector<Finding> &placed) {
    static const Name yaml_error("YAMLError");
    std::optional<YamlDocument> doc;
    // A text that does not read has its syntax error to show, and nothing to warn of.
    std::optional<py::error_already_set> failed =
        failure_of([&] { doc.emplace(document_of(yaml, text)); });
    if (failed || !doc) {
        if (failed && !failed->matches(attribute(yaml, yaml_error))) {
            throw *failed;
        }
        return {};
    }
    return place_warnings(*doc, unknown, placed);
}

namespace {

// The escape that stands for `c` when it would break a line (as str.splitlines() breaks), or
// null: one finding stays one line of the report.
const char *line_break_escape(Py_UCS4 c) {
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case 0x0b:
        return "\\x0b";
    case 0x0c:
        return "\\x0c";
    case 0x1c:
        return "\\x1c";
    case 0x1d:
        return "\\x1d";
    case 0x1e:
        return "\\x1e";
    case 0x85:
        return "\\x85";
    case 0x2028:
        return "\\u2028";
    case 0x2029:
        return "\\u2029";
    default:
        return nullptr;
    }
}

py::object one_line(py::handle text) {
    py::str str(text);
    TextView v(str);
    Py_ssize_t at = 0;
    while (at < v.size() && line_break_escape(v[at]) == nullptr) {
        ++at;
    }
    if (at == v.size()) {
        return std::move(str);
    }
    TextWriter out;
    out.write(str, 0, at);
    for (; at < v.size(); ++at) {
        const char *escape = line_break_escape(v[at]);
        if (escape != nullptr) {
            out.write_ascii(escape, static_cast<Py_ssize_t>(std::strlen(escape)));
        } else {
            out.write_char(v[at]);
        }
    }
    return out.finish();
}

} // namespace

py::str finding_text(py::handle file, const Finding &finding) {
    py::str place = finding.line > 0
                        ? py::str("{}:{}:{}").format(file, finding.line, finding.column)
                        : py::str(file);
    if (finding.hint) {
        return py::str("{}: hint: {}").format(place, one_line(finding.message));
    }
    if (finding.warning) {
        place = py::str("{}: warning").format(place);
    }
    if (py::len(finding.loc) > 0) {
        return py::str("{}: {}: {}")
            .format(place, one_line(finding.loc), one_line(finding.message));
    }
    return py::str("{}: {}").format(place, one_line(finding.message));
}

} // namespace tavrin::package
