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

// The text composed into nodes that carry their start marks, and the loader that builds a key's
// value from its node, as safe_load built it.
struct Composed {
    py::object loader;
    py::object root; // None for a text without a document
    py::object mapping_node;
    py::object sequence_node;
    py::object scalar_node;
    bool have_text = true;
};

// The document model composes the text; the places are read from the composer's own nodes.
Composed compose(py::handle yaml, py::handle text) {
    static const Name nodes_name("nodes"), mapping_node("MappingNode"),
        sequence_node("SequenceNode"), scalar_node("ScalarNode");
    Composed composed;
    py::object source = text.is_none() ? py::str("") : py::reinterpret_borrow<py::object>(text);
    // After a model loaded the text, with the budget it loaded with.
    YamlDocument document(yaml, source, YamlDocument::Nodes::Composed, AliasBudget::Model);
    composed.loader = document.loader();
    composed.root =
        document.empty() ? py::object(py::none()) : document.node(document.root()).source;
    composed.have_text = !text.is_none();
    py::object nodes = attribute(yaml, nodes_name);
    composed.mapping_node = attribute(nodes, mapping_node);
    composed.sequence_node = attribute(nodes, sequence_node);
    composed.scalar_node = attribute(nodes, scalar_node);
    return composed;
}

// `node.value`: a scalar's text, or a collection's items.
py::object value_of(py::handle node) {
    static const Name value("value");
    return attribute(node, value);
}

// Null when the node does not construct on its own (a key that is itself a collection, say).
py::object key_value(const Composed &composed, py::handle key) {
    static const Name construct_object("construct_object");
    static const Keywords deep{"deep"};
    py::object value;
    std::optional<py::error_already_set> failed = failure_of([&] {
        value = call_method(composed.loader, construct_object, deep, key, py::bool_(true));
    });
    if (failed && !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    return value;
}

bool is_plain_scalar(const Composed &composed, py::handle node) {
    static const Name style("style");
    if (!is_instance(node, composed.scalar_node)) {
        return false;
    }
    // The C reader calls the plain style '', the Python one None.
    py::object named = attribute(node, style);
    return named.is_none() || named.equal(py::str(""));
}

bool names_key(const Composed &composed, py::handle key, py::handle name) {
    py::object value = key_value(composed, key);
    if (!value) {
        return false;
    }
    // pydantic names a key read as a boolean by its integer value.
    bool both_integers = py::isinstance<py::int_>(value) && py::isinstance<py::int_>(name);
    return (both_integers || py::type::of(value).is(py::type::of(name))) && value.equal(name);
}

// Merge keys (`<<`) become the mapping's own pairs, as safe_load reads them.
void flatten(const Composed &composed, py::handle mapping) {
    static const Name flatten_mapping("flatten_mapping");
    std::optional<py::error_already_set> failed =
        failure_of([&] { call_method(composed.loader, flatten_mapping, mapping); });
    if (failed && !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
}

// How far an error's loc leads into the composed text.
struct Spot {
    py::object node = py::none(); // the deepest node reached
    py::object key = py::none();  // the key above `node`, when reached through a mapping
    py::object missed_in;         // the mapping where the last element was looked for in vain
    bool reached_end = false;     // the last element of the loc was found
    bool at_key = false;          // the loc ends at a key rather than at its value
};

// Elements that name nothing in the text (a union member's tag, a missing field) are passed over.
Spot follow(const Composed &composed, py::handle loc) {
    Spot spot;
    spot.node = composed.root;
    for (py::handle name : loc) {
        spot.reached_end = false;
        spot.missed_in = py::object();
        if (spot.node.is_none()) {
            continue;
        }
        if (py::isinstance<py::str>(name) && name.equal(py::str("[key]")) && !spot.key.is_none()) {
            spot.at_key = spot.reached_end = true;
        } else if (py::isinstance(spot.node, composed.mapping_node)) {
            flatten(composed, spot.node);
            // The last pair of a key is the one the loader kept: an explicit key comes after the
            // merged ones, and the last of duplicates wins.
            py::object found_key, found_value;
            for (py::handle pair : value_of(spot.node)) {
                py::object key = pair[py::int_(0)];
                if (names_key(composed, key, name)) {
                    found_key = key;
                    found_value = pair[py::int_(1)];
                }
            }
            if (found_key) {
                spot.key = found_key;
                spot.node = found_value;
                spot.reached_end = true;
            }
            if (!spot.reached_end) {
                spot.missed_in = spot.node;
            }
        } else if (py::isinstance(spot.node, composed.sequence_node) &&
                   py::type::of(name).is(py::type::of(py::int_(0)))) {
            py::object items = value_of(spot.node);
            long index = name.cast<long>();
            if (index >= 0 && index < static_cast<long>(py::len(items))) {
                spot.key = py::none();
                spot.node = items[py::int_(index)];
                spot.reached_end = true;
            }
        }
    }
    return spot;
}

void set_place(Finding &finding, py::handle node) {
    static const Name start_mark("start_mark"), line("line"), column("column");
    py::object mark = attribute(node, start_mark);
    finding.line = attribute(mark, line).cast<long>() + 1;
    finding.column = attribute(mark, column).cast<long>() + 1;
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

void add_hint(std::vector<Finding> &findings, py::handle node, py::str message) {
    Finding hint;
    hint.hint = true;
    hint.message = std::move(message);
    if (node) {
        set_place(hint, node);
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
py::object trap_of(const Composed &composed, py::handle node, node::TrapPlace place) {
    if (!node || node.is_none() || !is_plain_scalar(composed, node)) {
        return py::object();
    }
    py::object value = key_value(composed, node);
    return value ? node::yaml_trap(value_of(node), value, place) : value;
}

void add_key_trap_hint(const Composed &composed, std::vector<Finding> &findings, py::handle key) {
    if (py::object message = trap_of(composed, key, node::TrapPlace::Key)) {
        add_hint(findings, key, message);
    }
}

// An unquoted `on:` or `yes:` reads as a boolean, so the field of that spelling stays missing.
void hint_missing_field(const Composed &composed, std::vector<Finding> &findings, const Spot &spot,
                        py::handle field) {
    if (!spot.missed_in || !py::isinstance<py::str>(field)) {
        return;
    }
    static const Name lower("lower");
    py::object wanted = call_method(field, lower);
    for (py::handle pair : value_of(spot.missed_in)) {
        py::object key = pair[py::int_(0)];
        if (is_plain_scalar(composed, key) && call_method(value_of(key), lower).equal(wanted)) {
            add_key_trap_hint(composed, findings, key);
        }
    }
}

// Whether the error's input is what `node` reads as, so that its text explains it.
bool reads_as(const Composed &composed, py::handle node, py::handle input) {
    py::object value = key_value(composed, node);
    return value && py::type::of(value).is(py::type::of(input)) && value.equal(input);
}

void add_hints(const Composed &composed, std::vector<Finding> &findings, py::handle error,
               const Spot &spot, py::handle target) {
    py::object type = error["type"];
    static const Name get("get");
    py::object input = call_method(error, get, py::str("input"));
    py::object loc = error["loc"];
    bool key_error = type.equal(py::str("invalid_key")) || type.equal(py::str("unknown_key"));
    if (type.equal(py::str("missing")) && !spot.reached_end && py::len(loc) > 0) {
        hint_missing_field(composed, findings, spot, loc[py::int_(-1)]);
    } else if ((key_error || spot.at_key) && !spot.key.is_none()) {
        add_key_trap_hint(composed, findings, spot.key);
    } else if (spot.reached_end && !spot.node.is_none()) {
        // Text was expected, or the value is a boolean: what YAML made of the plain text.
        bool text_expected = type.equal(py::str("string_type")) ||
                             type.equal(py::str("literal_error")) || type.equal(py::str("enum"));
        bool surprising = text_expected || py::isinstance<py::bool_>(input);
        py::object message;
        if (surprising && reads_as(composed, spot.node, input)) {
            message = trap_of(composed, spot.node, node::TrapPlace::Text);
        }
        if (message) {
            add_hint(findings, target, message);
        }
    }
}

bool is_empty_scalar(const Composed &composed, py::handle node) {
    return is_plain_scalar(composed, node) && value_of(node).equal(py::str(""));
}

py::str place_text(py::handle node) {
    Finding place;
    set_place(place, node);
    return py::str("{}:{}").format(place.line, place.column);
}

// A mapping's own keys that it holds again, each placed at the later key, which the loader keeps.
// Merged keys (`<<`) are not the mapping's own: an explicit key overrides them by design. Nodes
// that aliases share are looked into once. With `numbers`, the same walk finds instead every
// plain scalar, key or value, that YAML 1.1 read as a number other than written.
class DuplicateKeys {
public:
    DuplicateKeys(const Composed &composed, std::vector<Finding> &findings, bool numbers = false)
        : composed_(composed), findings_(findings), numbers_(numbers) {}

    void look_into(py::handle node, const py::list &loc) {
        if (!seen_.insert(node.ptr()).second) {
            return;
        }
        if (numbers_ && is_instance(node, composed_.scalar_node)) {
            report_number(node, loc);
        } else if (is_instance(node, composed_.mapping_node)) {
            RecursionGuard guard(" while placing errors in YAML");
            look_into_mapping(node, loc);
        } else if (is_instance(node, composed_.sequence_node)) {
            RecursionGuard guard(" while placing errors in YAML");
            long index = 0;
            for (py::handle item : value_of(node)) {
                look_into(item, extended(loc, py::int_(index++)));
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

    void look_into_mapping(py::handle node, const py::list &loc) {
        static const Name tag("tag");
        py::dict first_key_of;
        for (py::handle pair : value_of(node)) {
            py::object key = pair[py::int_(0)];
            py::object name;
            if (is_instance(key, composed_.scalar_node) &&
                !attribute(key, tag).equal(py::str("tag:yaml.org,2002:merge"))) {
                name = key_value(composed_, key);
            }
            if (numbers_) {
                look_into(key, name ? extended(loc, name) : loc);
            } else if (name) {
                if (first_key_of.contains(name)) {
                    report(key, first_key_of[name], extended(loc, name));
                }
                first_key_of[name] = key;
            }
            look_into(pair[py::int_(1)], name ? extended(loc, name) : loc);
        }
    }

    void report(py::handle key, py::handle earlier, const py::list &loc) {
        Finding finding;
        finding.loc = dotted(loc);
        finding.message =
            py::str("duplicate key: replaces the value given at {}").format(place_text(earlier));
        py::dict error;
        error["type"] = py::str("duplicate_key");
        error["loc"] = py::tuple(loc);
        error["msg"] = finding.message;
        finding.error = std::move(error);
        set_place(finding, key);
        findings_.push_back(std::move(finding));
    }

    void report_number(py::handle node, const py::list &loc) {
        py::object message = trap_of(composed_, node, node::TrapPlace::Number);
        if (!message) {
            return;
        }
        Finding finding;
        finding.warning = true;
        set_place(finding, node);
        finding.loc = dotted(loc);
        finding.message = message;
        py::dict entry;
        entry["type"] = py::str("yaml_number");
        entry["loc"] = py::tuple(loc);
        entry["msg"] = message;
        finding.error = std::move(entry);
        findings_.push_back(std::move(finding));
    }

    const Composed &composed_;
    std::vector<Finding> &findings_;
    const bool numbers_;
    // The composed document keeps every node alive meanwhile.
    std::unordered_set<PyObject *> seen_;
};

void add_duplicate_keys(const Composed &composed, std::vector<Finding> &findings) {
    if (!composed.root.is_none()) {
        DuplicateKeys(composed, findings).look_into(composed.root, py::list());
    }
}

} // namespace

std::vector<Finding> duplicate_keys(py::handle yaml, py::handle text) {
    std::vector<Finding> findings;
    add_duplicate_keys(compose(yaml, text), findings);
    return findings;
}

namespace {

// "`prot` is not a field of `server`; did you mean `port`?", with the key as the text spells it
// and the nearest of the fields the entry lists, as difflib finds it.
py::str unknown_key_message(const Composed &composed, py::handle entry, const Spot &spot) {
    py::object loc = entry["loc"];
    py::object key = py::len(loc) > 0 ? py::object(loc[py::int_(-1)]) : py::object(py::str(""));
    py::object spelled = !spot.key.is_none() && is_instance(spot.key, composed.scalar_node)
                             ? value_of(spot.key)
                             : py::object(py::str(key));
    py::str message = py::str("`{}` is not a field of `{}`").format(spelled, entry["owner"]);
    py::list close = py::module_::import("difflib").attr("get_close_matches")(
        spelled, entry["fields"], "n"_a = 1);
    if (py::len(close) > 0) {
        message = py::str("{}; did you mean `{}`?").format(message, close[0]);
    }
    return message;
}

// Every entry of `errors` placed in the composed text, each followed by its hints.
std::vector<Finding> place_each(const Composed &composed, py::handle errors) {
    std::vector<Finding> findings;
    for (py::handle error : errors) {
        Spot spot = follow(composed, error["loc"]);
        py::object type = error["type"];
        const bool unknown_key = type.equal(py::str("unknown_key"));
        bool key_error = unknown_key || type.equal(py::str("extra_forbidden")) ||
                         type.equal(py::str("invalid_key"));
        // A key stands for its value where the value has no text of its own to point at.
        py::object target = spot.node;
        if (!spot.key.is_none() && spot.reached_end &&
            (spot.at_key || key_error || is_empty_scalar(composed, spot.node))) {
            target = spot.key;
        }
        Finding finding;
        finding.error = py::reinterpret_borrow<py::object>(error);
        finding.loc = dotted(error["loc"]);
        finding.message = py::str(error["msg"]);
        if (unknown_key) {
            finding.warning = true;
            finding.message = unknown_key_message(composed, error, spot);
            py::dict entry(py::reinterpret_borrow<py::dict>(error));
            entry["msg"] = finding.message;
            finding.error = std::move(entry);
        }
        if (!target.is_none()) {
            set_place(finding, target);
        }
        findings.push_back(std::move(finding));
        add_hints(composed, findings, error, spot, target);
    }
    return findings;
}

} // namespace

std::vector<Finding> place_errors(py::handle yaml, py::handle text, py::handle errors) {
    Composed composed = compose(yaml, text);
    // Before the errors are followed, which merges the merge keys into their mappings.
    std::vector<Finding> duplicates;
    add_duplicate_keys(composed, duplicates);
    std::vector<Finding> findings = place_each(composed, errors);
    if (composed.root.is_none() && composed.have_text) {
        add_hint(findings, py::handle(), py::str("the file is empty"));
    }
    findings.insert(findings.end(), duplicates.begin(), duplicates.end());
    return findings;
}

std::vector<Finding> place_entries(py::handle yaml, py::handle text, py::handle errors) {
    return place_each(compose(yaml, text), errors);
}

std::vector<Finding> place_warnings(py::handle yaml, py::handle text, py::handle unknown,
                                    const std::vector<Finding> &placed) {
    static const Name yaml_error("YAMLError");
    Composed composed;
    // A text that does not compose has its syntax error to show, and nothing to warn of.
    std::optional<py::error_already_set> failed =
        failure_of([&] { composed = compose(yaml, text); });
    if (failed) {
        if (!failed->matches(attribute(yaml, yaml_error))) {
            throw *failed;
        }
        return {};
    }
    std::vector<Finding> numbers;
    if (!composed.root.is_none()) {
        DuplicateKeys(composed, numbers, true).look_into(composed.root, py::list());
    }
    // Before the unknown keys are followed, which merges the merge keys into their mappings.
    std::vector<Finding> findings = place_each(composed, unknown);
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
