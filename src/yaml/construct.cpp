// Building the data of composed YAML nodes natively, exactly as PyYAML's SafeConstructor does.
#include "yaml/construct.h"

#include "runtime/containers.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "yaml/libyaml_agreement.h"
#include "yaml/read.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::yaml {

using namespace rt;

namespace {

// Standard tags are recognised by this prefix and compared as ASCII bytes.
constexpr std::string_view kPrefix = "tag:yaml.org,2002:";

// The text of a str whose characters are all ASCII; empty and false otherwise.
bool ascii_of(PyObject *text, std::string_view &out) {
    // Only a str stored as ASCII gives one byte per character through PyUnicode_DATA. Any other
    // str is refused, so a non-ASCII tag never counts as standard.
    if (!PyUnicode_Check(text) || !PyUnicode_IS_ASCII(text)) {
        return false;
    }
    out = std::string_view(static_cast<const char *>(PyUnicode_DATA(text)),
                           static_cast<size_t>(PyUnicode_GET_LENGTH(text)));
    return true;
}

// The suffix of a tag of the YAML 1.1 types ("str" of "tag:yaml.org,2002:str"), else empty.
std::string_view standard_suffix(PyObject *tag) {
    std::string_view text;
    // The tag must have at least one character after the prefix; the bare prefix gives an empty
    // suffix.
    if (!ascii_of(tag, text) || text.size() <= kPrefix.size() ||
        text.compare(0, kPrefix.size(), kPrefix) != 0) {
        return {};
    }
    return text.substr(kPrefix.size());
}

// True only for non-empty text whose every byte is in `chars`. The test for 0 is needed because
// strchr finds the terminator when asked for '\0'.
bool all_of(std::string_view text, const char *chars) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (std::strchr(chars, c) == nullptr || c == 0) {
            return false;
        }
    }
    return true;
}

constexpr const char *kDecimal = "0123456789";

// `int(digits, base)` of digits already checked; `sign` applied as PyYAML's `sign*int(...)`.
py::object integer(std::string_view digits, int base, int sign) {
    // PyLong_FromString needs a NUL-terminated copy. The sign is applied afterwards, so "-0x1f"
    // parses 1f as 31 and then negates it to -31.
    std::string text(digits);
    py::object value = owned(PyLong_FromString(text.c_str(), nullptr, base));
    if (sign < 0) {
        value = owned(PyNumber_Negative(value.ptr()));
    }
    return value;
}

// PyYAML's first steps with a number: underscores dropped, then a leading sign taken off
// `digits`; false when nothing is left.
bool split_sign(std::string_view raw, int &sign, std::string &digits) {
    // Underscores are dropped wherever they stand, before the sign is looked at: "+1_000" leaves
    // sign 1 and digits "1000", and "_-5" still reads as -5.
    digits.clear();
    for (char c : raw) {
        if (c != '_') {
            digits += c;
        }
    }
    if (digits.empty()) {
        return false;
    }
    sign = digits[0] == '-' ? -1 : 1;
    if (digits[0] == '-' || digits[0] == '+') {
        digits.erase(0, 1);
    }
    return true;
}

// PyYAML's construct_yaml_int for the spellings it reads without fail; null for the rest,
// which the loader's own constructor builds or refuses.
py::object yaml_int(std::string_view raw) {
    int sign = 1;
    std::string digits;
    if (!split_sign(raw, sign, digits)) {
        return py::object();
    }
    std::string_view rest(digits);
    // A lone "0" is answered before the rules for prefixes and leading zeros.
    if (rest == "0") {
        return py::int_(0);
    }
    // Only the lowercase prefixes are read here. "0B1" falls to the leading-zero rule, fails the
    // octal digits and goes to the loader.
    if (rest.substr(0, 2) == "0b") {
        return all_of(rest.substr(2), "01") ? integer(rest.substr(2), 2, sign) : py::object();
    }
    if (rest.substr(0, 2) == "0x") {
        return all_of(rest.substr(2), "0123456789abcdefABCDEF") ? integer(rest.substr(2), 16, sign)
                                                                : py::object();
    }
    // A leading zero means octal: "017" gives 15. "09" is refused and left to the loader.
    if (!rest.empty() && rest[0] == '0') {
        return all_of(rest, "01234567") ? integer(rest, 8, sign) : py::object();
    }
    if (rest.find(':') == std::string_view::npos) {
        return all_of(rest, kDecimal) ? integer(rest, 10, sign) : py::object();
    }
    // Sexagesimal, `1:30:00`: each part an integer, the last the units, each before it 60 times
    // the next. Sums that a long long cannot hold go to the loader.
    long long total = 0, base = 1;
    // The parts are read right to left from `end`.
    size_t end = rest.size();
    for (;;) {
        // For "1:30:00" this reads "00" at base 1, "30" at base 60 (1800) and "1" at base 3600,
        // for a total of 5400.
        const size_t colon = rest.rfind(':', end - 1);
        const size_t begin = colon == std::string_view::npos ? 0 : colon + 1;
        std::string_view part = rest.substr(begin, end - begin);
        // An empty part, as in "1::2", fails all_of. The limit of 12 digits keeps stoll within a
        // long long.
        if (!all_of(part, kDecimal) || part.size() > 12) {
            return py::object();
        }
        long long digit = std::stoll(std::string(part)), scaled = 0;
        // A product or sum that overflows sends the text to the loader rather than wrapping.
        if (__builtin_mul_overflow(digit, base, &scaled) ||
            __builtin_add_overflow(total, scaled, &total)) {
            return py::object();
        }
        if (colon == std::string_view::npos) {
            break;
        }
        // Growth of the base is checked too, since a long run of parts would overflow it before
        // any sum does.
        if (__builtin_mul_overflow(base, 60LL, &base)) {
            return py::object();
        }
        end = colon;
        // A leading colon would leave an empty first part, so the text is refused.
        if (end == 0) {
            return py::object();
        }
    }
    // total is never negative and at most LLONG_MAX here, so multiplying by the sign cannot
    // overflow.
    return owned(PyLong_FromLongLong(sign * total));
}

// `float(text)` for the plain decimal spellings: digits, a point, an exponent; false for any
// other, which float() may read otherwise or refuse.
bool plain_float(std::string_view text, double &out) {
    // Counts digits on both sides of the point. A bare "." or a text that starts with the exponent
    // is refused.
    size_t i = 0, mantissa = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i, ++mantissa;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i, ++mantissa;
        }
    }
    if (mantissa == 0) {
        return false;
    }
    // Only a lowercase 'e' is taken; scalar_value lowercases the text before calling. The exponent
    // needs at least one digit, since all_of refuses empty text.
    if (i < text.size() && text[i] == 'e') {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!all_of(text.substr(i), kDecimal)) {
            return false;
        }
        i = text.size();
    }
    if (i != text.size()) {
        return false;
    }
    std::string copy(text);
    char *end = nullptr;
    // No overflow exception type is passed to the conversion. Any error it does set is cleared and
    // the text refused, and the whole copy must be consumed for success.
    out = PyOS_string_to_double(copy.c_str(), &end, nullptr);
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return end == copy.c_str() + copy.size();
}

// A failed append leaves the Python error set, and the throw carries it out.
void append(PyObject *list, const py::object &item) {
    if (PyList_Append(list, item.ptr()) < 0) {
        throw py::error_already_set();
    }
}

} // namespace

bool is_standard_tag(PyObject *tag, std::string_view suffix) {
    return standard_suffix(tag) == suffix;
}

// native_ stays false on every early return, so the loader then builds everything. In order, the
// checks are: the module has `constructor` and `nodes`; the loader class keeps PyYAML's own
// methods; its per-tag constructors are PyYAML's; its bools and floats are the usual ones.
YamlConstructor::YamlConstructor(py::handle yaml, py::object loader, Mode mode, AliasBudget budget)
    : loader_(std::move(loader)), mode_(mode), budget_(budget),
      yaml_(py::reinterpret_borrow<py::object>(yaml)) {
    static const Name constructor_name("constructor"), nodes_name("nodes"),
        scalar_node("ScalarNode"), sequence_node("SequenceNode"), mapping_node("MappingNode"),
        constructors_name("yaml_constructors"), collections_name("collections"), abc_name("abc"),
        hashable_name("Hashable"), error_name("ConstructorError"), bool_values("bool_values"),
        inf_value("inf_value"), nan_value("nan_value");
    py::object module = attribute_or(yaml, constructor_name, py::none());
    py::object nodes = attribute_or(yaml, nodes_name, py::none());
    if (module.is_none() || nodes.is_none()) {
        return;
    }
    // The methods are looked up on the loader's class, so an override in a subclass turns the
    // native path off.
    py::handle cls = py::type::handle_of(loader_);
    // The steps PyYAML's own constructors take through the loader must be PyYAML's too.
    static const char *const methods[][2] = {
        {"construct_object", "BaseConstructor.construct_object"},
        {"construct_document", "BaseConstructor.construct_document"},
        {"construct_scalar", "SafeConstructor.construct_scalar"},
        {"construct_sequence", "BaseConstructor.construct_sequence"},
        {"construct_mapping", "SafeConstructor.construct_mapping"},
        {"flatten_mapping", "SafeConstructor.flatten_mapping"},
    };
    for (const auto &method : methods) {
        if (!is_pyyaml_own(module, attribute_or(cls, py::str(method[0]), py::none()), method[1])) {
            return;
        }
    }
    scalar_node_ = attribute(nodes, scalar_node);
    sequence_node_ = attribute(nodes, sequence_node);
    mapping_node_ = attribute(nodes, mapping_node);
    hashable_ = attribute(attribute(attribute(module, collections_name), abc_name), hashable_name);
    error_ = attribute(module, error_name);
    py::object constructors = attribute_or(cls, constructors_name, py::none());
    // Without an exact dict of constructors the node classes are fetched, but native_ stays false.
    if (!is_exact_dict(constructors)) {
        return;
    }
    static const char *const names[][2] = {
        {"str", "construct_yaml_str"},     {"null", "construct_yaml_null"},
        {"bool", "construct_yaml_bool"},   {"int", "construct_yaml_int"},
        {"float", "construct_yaml_float"}, {"map", "construct_yaml_map"},
        {"seq", "construct_yaml_seq"},
    };
    // The index i must follow the order of the Tag values. The same order is used by tag_named's
    // suffix list and by the Bool and Float indexes below.
    for (size_t i = 0; i < std::size(names); ++i) {
        py::object function =
            exact_dict_get(constructors, py::str(std::string(kPrefix) + names[i][0]), py::none());
        tags_[i] = is_pyyaml_own(module, function,
                                 (std::string("SafeConstructor.") + names[i][1]).c_str());
    }
    // Booleans, infinities and NaN as the class has them: the usual spellings and values only.
    py::object bools = attribute_or(cls, bool_values, py::none());
    // Exactly six entries are allowed: the three true and three false spellings, each mapped to
    // the bool singleton itself.
    bool usual_bools = is_exact_dict(bools) && py::len(bools) == 6;
    for (const char *yes : {"yes", "true", "on"}) {
        usual_bools =
            usual_bools && exact_dict_get(bools, py::str(yes), py::none()).is(py::handle(Py_True));
    }
    for (const char *no : {"no", "false", "off"}) {
        usual_bools =
            usual_bools && exact_dict_get(bools, py::str(no), py::none()).is(py::handle(Py_False));
    }
    tags_[static_cast<int>(Tag::Bool)] = tags_[static_cast<int>(Tag::Bool)] && usual_bools;
    py::object inf = attribute_or(cls, inf_value, py::none());
    nan_ = attribute_or(cls, nan_value, py::none());
    // inf must be an exact float at positive infinity and nan an exact float NaN. Otherwise floats
    // are left to the loader, and inf_ stays 0.
    const bool usual_floats = is_exact_float(inf) && std::isinf(inf.cast<double>()) &&
                              inf.cast<double>() > 0 && is_exact_float(nan_) &&
                              std::isnan(nan_.cast<double>());
    tags_[static_cast<int>(Tag::Float)] = tags_[static_cast<int>(Tag::Float)] && usual_floats;
    inf_ = usual_floats ? inf.cast<double>() : 0;
    native_ = true;
}

YamlConstructor::Tag YamlConstructor::tag_of(PyObject *node) const {
    static const Name tag_name("tag");
    return tag_named(attribute(node, tag_name).ptr());
}

// A standard suffix whose constructor failed the check in the constructor gives Tag::Other, so
// nodes with it are delegated. An unknown or non-ASCII tag also gives Other.
YamlConstructor::Tag YamlConstructor::tag_named(PyObject *tag) const {
    static const std::string_view suffixes[] = {"str",   "null", "bool", "int",
                                                "float", "map",  "seq"};
    const std::string_view suffix = standard_suffix(tag);
    for (size_t i = 0; i < std::size(suffixes); ++i) {
        if (suffix == suffixes[i]) {
            return tags_[i] ? static_cast<Tag>(i) : Tag::Other;
        }
    }
    return Tag::Other;
}

// Open addressing with linear probing. The pointer's low four bits are shifted away, the rest is
// multiplied by a constant and masked to the table size, which is always a power of two (64, then
// doubled). The search ends because the table is never more than half full.
size_t YamlConstructor::Slots::probe(const PyObject *node) const {
    const auto bits = reinterpret_cast<std::uintptr_t>(node);
    size_t at = static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ULL) & (table_.size() - 1);
    while (table_[at].first != nullptr && table_[at].first != node) {
        at = (at + 1) & (table_.size() - 1);
    }
    return at;
}

int YamlConstructor::Slots::find(const PyObject *node) const {
    // An empty table is answered before probing, since masking with size - 1 would underflow.
    if (table_.empty()) {
        return -1;
    }
    const auto &entry = table_[probe(node)];
    return entry.first == nullptr ? -1 : entry.second;
}

void YamlConstructor::Slots::insert(const PyObject *node, int at) {
    // The table grows when an insert would pass half full. With 32 entries in 64 slots, the 33rd
    // gives 66 > 64, so the table rehashes to 128. The reinserts into the doubled table never grow
    // it again.
    if (2 * (used_ + 1) > table_.size()) {
        std::vector<std::pair<const PyObject *, int>> old = std::move(table_);
        table_.assign(old.empty() ? 64 : old.size() * 2, {nullptr, -1});
        used_ = 0;
        for (const auto &entry : old) {
            if (entry.first != nullptr) {
                insert(entry.first, entry.second);
            }
        }
    }
    auto &entry = table_[probe(node)];
    // Inserting a node already present overwrites its slot without counting it again.
    if (entry.first == nullptr) {
        ++used_;
    }
    entry = {node, at};
}

// Without the native path, the aliases are checked and the loader builds the document. Otherwise
// the root is built natively, then pending_ is drained in FIFO order. Each entry is either a
// collection registered empty, which is filled now, or one of the loader's generators, which runs
// to its end.
py::object YamlConstructor::document(py::handle root) {
    static const Name construct_document("construct_document"),
        constructed_objects("constructed_objects"), recursive_objects("recursive_objects"),
        deep_construct("deep_construct");
    if (!native_) {
        tavrin::yaml::refuse_excessive_aliasing(yaml_, root, budget_);
        return call_method(loader_, construct_document, root);
    }
    root_ = py::reinterpret_borrow<py::object>(root);
    py::object data;
    std::optional<py::error_already_set> failed = failure_of([&] {
        data = get(root.ptr());
        // The loader's own loop: what a round defers runs in the next, in the order deferred.
        while (!pending_.empty()) {
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            if (next.generator) {
                // Sharing comes first, so the generator's calls to construct_object find the
                // natively built objects in constructed_objects.
                share();
                for_each(next.generator, [](py::handle) {});
                take_generators();
            } else {
                const Built &built = built_[static_cast<size_t>(next.at)];
                // fill receives its own copy of the data object and reaches built_ again only
                // through `next.at`.
                fill(built.node.ptr(), built.data, next.at);
            }
        }
    });
    if (failed) {
        // A document that aliases blow up is refused as such, whatever else is wrong with it.
        if (!counted_) {
            tavrin::yaml::refuse_excessive_aliasing(yaml_, root, budget_);
        }
        throw *failed;
    }
    // On success the aliases are counted on the built nodes, unless they were already counted on
    // the raw nodes before a flatten or delegation.
    if (!counted_) {
        refuse_excessive_aliasing(root);
    }
    // Once the loader has built anything, its caches are reset as its own construct_document
    // leaves them.
    if (delegated_) {
        set_attribute(loader_, constructed_objects, py::dict());
        set_attribute(loader_, recursive_objects, py::dict());
        set_attribute(loader_, deep_construct, py::bool_(false));
    }
    return data;
}

// The count of yaml_read.h, on the nodes as built: they are the composed nodes as they were,
// since nothing was flattened nor handed to the loader (either counts on the nodes first).
void YamlConstructor::refuse_excessive_aliasing(py::handle root) {
    // Sizes are memoised per built slot and follow the child ranges in children_. `total` counts a
    // shared subtree at every reference to it, while `own` adds each node's own expansion once.
    // For a list holding two aliases of one scalar, total counts the scalar twice and own counts
    // it once.
    static const Name value_name("value");
    struct Sized {
        Expansion size;
        bool started = false, done = false;
    };
    std::vector<Sized> sizes(built_.size());
    Expansion own;
    std::function<Expansion(int)> size_of = [&](int at) -> Expansion {
        Sized &sized = sizes[static_cast<size_t>(at)];
        if (sized.started) {
            // A node inside itself is built as a cycle, not expanded.
            return sized.done ? sized.size : collection_expansion();
        }
        sized.started = true;
        RecursionGuard guard(" while reading YAML");
        const Built &built = built_[static_cast<size_t>(at)];
        Expansion total = collection_expansion();
        // Only an exact ScalarNode counts as a scalar; every other node counts as a collection.
        if (Py_TYPE(built.node.ptr()) == reinterpret_cast<PyTypeObject *>(scalar_node_.ptr())) {
            total = scalar_expansion(attribute(built.node, value_name));
        }
        own += total;
        for (int i = 0; i < built.children; ++i) {
            total +=
                size_of(children_[static_cast<size_t>(built.first_child) + static_cast<size_t>(i)]);
        }
        sizes[static_cast<size_t>(at)] = Sized{total, true, true};
        return total;
    };
    // The root was recorded while being built, so slot finds it in the memo.
    const Expansion total = size_of(slot(root.ptr()));
    tavrin::yaml::refuse_excessive_aliasing(yaml_, root, total, own, budget_);
}

py::object YamlConstructor::object(py::handle node) {
    static const Name construct_object("construct_object");
    static const Keywords deep{"deep"};
    if (!native_) {
        // Outside the native path the loader builds the node, deep.
        return call_method(loader_, construct_object, deep, node, py::bool_(true));
    }
    return get(node.ptr());
}

// Gives the index in built_ for `node`, building it on first sight. A later sight of the node
// returns the same object, which keeps aliases identical.
int YamlConstructor::slot(PyObject *node) {
    static const Name constructed_objects("constructed_objects");
    const int found = slots_.find(node);
    if (found >= 0) {
        return found;
    }
    // In Deep mode a node met again while its own fill runs is a cycle. It raises
    // ConstructorError, whose arguments are the error message and the node's start mark.
    if (mode_ == Mode::Deep && in_progress_.count(node) != 0) {
        static const Name start_mark("start_mark");
        raise_instance(call(error_, py::none(), py::none(),
                            py::str("found unconstructable recursive node"),
                            attribute(node, start_mark)));
    }
    // After any delegation, the loader may already hold the node in constructed_objects. Recording
    // that object keeps both sides on one instance.
    if (delegated_) {
        // The loader may have built it meanwhile, for a node handed to it.
        py::object made =
            exact_dict_get(attribute(loader_, constructed_objects), node, py::handle());
        if (made) {
            return record(node, made);
        }
    }
    const Tag tag = tag_of(node);
    return tag == Tag::Other ? delegate(node) : native(node, tag);
}

int YamlConstructor::native(PyObject *node, Tag tag) {
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(node));
    // A map or seq tag is built natively only on exactly the matching node class. A !!map on a
    // sequence node, for example, goes to the loader.
    if (tag == Tag::Map || tag == Tag::Seq) {
        if (type != (tag == Tag::Map ? mapping_node_ : sequence_node_).ptr()) {
            return delegate(node);
        }
        py::object data = tag == Tag::Map ? py::object(py::dict()) : py::object(py::list());
        // Registering before filling makes an alias to the collection from inside itself receive
        // this very object.
        if (mode_ == Mode::Document) {
            // Registered empty, filled in a later round: a node inside itself is the very object.
            const int at = record(node, data);
            pending_.push_back(Pending{at, py::object()});
            return at;
        }
        // Built whole before it is known: a node inside itself is an error, as the loader has it.
        RecursionGuard guard(" while constructing YAML data");
        // in_progress_ serves both the cycle check in slot and the marks that delegate sets in the
        // loader's recursive_objects.
        in_progress_.insert(node);
        fill(node, data, -1);
        in_progress_.erase(node);
        return record(node, data);
    }
    // A scalar needs an exact ScalarNode and a value scalar_value can read. Anything else, such as
    // "0o17" tagged int, goes to the loader.
    py::object data = type == scalar_node_.ptr() ? scalar(node, tag) : py::object();
    if (!data) {
        return delegate(node);
    }
    return record(node, data);
}

py::object YamlConstructor::scalar(PyObject *node, Tag tag) const {
    static const Name value_name("value");
    return scalar_value(attribute(node, value_name), tag);
}

// Gives data for a tag and value that have no node. It returns null on the loader path, for map
// and seq tags, and for merge or `=` keys. Otherwise it reads the value natively, else has the
// loader build a fresh ScalarNode.
py::object YamlConstructor::scalar_data(py::handle tag, py::handle value, char style) const {
    static const Name construct_object("construct_object");
    static const Keywords deep{"deep"};
    const Tag named = native_ ? tag_named(tag.ptr()) : Tag::Other;
    if (!native_ || named == Tag::Map || named == Tag::Seq) {
        return py::object();
    }
    if (named != Tag::Other) {
        if (py::object data = scalar_value(value, named)) {
            return data;
        }
    }
    // A merge key and `=` change the mapping that holds them: left to the composer's nodes.
    const std::string_view suffix = standard_suffix(tag.ptr());
    if (suffix == "merge" || suffix == "value") {
        return py::object();
    }
    // Timestamps, odd spellings: the loader's own constructor, on a node made for it.
    py::object node = call(scalar_node_, tag, value, py::none(), py::none(),
                           py::str(style == 0 ? std::string() : std::string(1, style)));
    py::object data;
    std::optional<py::error_already_set> failed = failure_of(
        [&] { data = call_method(loader_, construct_object, deep, node, py::bool_(true)); });
    // A failure that is an Exception gives null. Anything else, such as KeyboardInterrupt,
    // propagates.
    if (failed && !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    return data; // null where it fails: the composer's nodes give the error
}

bool YamlConstructor::builds_collection(py::handle tag, bool mapping) const {
    return native_ && tag_named(tag.ptr()) == (mapping ? Tag::Map : Tag::Seq);
}

// Only an exact str is read. A Str tag returns that very object, and a Null tag gives None
// whatever the text. The other tags need ASCII text.
py::object YamlConstructor::scalar_value(py::handle held, Tag tag) const {
    auto value = py::reinterpret_borrow<py::object>(held);
    if (!is_exact_str(value)) {
        return py::object();
    }
    if (tag == Tag::Str) {
        return value;
    }
    if (tag == Tag::Null) {
        return py::none();
    }
    std::string_view text;
    if (!ascii_of(value.ptr(), text)) {
        return py::object();
    }
    if (tag == Tag::Int) {
        return yaml_int(text);
    }
    // Bools and floats compare lowercase text, while ints read the text as written. So "0X1F" is
    // left to the loader, but "TRUE" and "1E3" are read here.
    std::string lower(text);
    for (char &c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (tag == Tag::Bool) {
        if (lower == "yes" || lower == "true" || lower == "on") {
            return py::bool_(true);
        }
        if (lower == "no" || lower == "false" || lower == "off") {
            return py::bool_(false);
        }
        return py::object();
    }
    // Float: underscores dropped, a sign, then .inf, .nan, sexagesimal or decimal.
    int signum = 1;
    std::string digits;
    if (!split_sign(lower, signum, digits)) {
        return py::object();
    }
    // The sign is applied as a double, so "-.inf" gives negative infinity and "-0" gives -0.0.
    const double sign = signum;
    std::string_view rest(digits);
    if (rest == ".inf") {
        return py::float_(sign * inf_);
    }
    if (rest == ".nan") {
        // A NaN ignores the sign: "-.nan" also returns nan_ itself.
        return nan_; // the class's own object, as PyYAML returns it
    }
    double result = 0;
    if (rest.find(':') == std::string_view::npos) {
        if (!plain_float(rest, result)) {
            return py::object();
        }
        return py::float_(sign * result);
    }
    // Each part a float, the last the units, each before it 60 times the next; bases past
    // 60**8 no longer convert exactly as Python's int does, and go to the loader.
    long long base = 1;
    // At most nine parts are taken, so the base stops at 60**8, which a long long holds. "1:30.5"
    // gives 30.5 + 1 * 60 = 90.5.
    size_t end = rest.size(), parts = 0;
    for (;;) {
        // When end reaches 0 after a leading colon, the empty first part fails plain_float.
        const size_t colon = end == 0 ? std::string_view::npos : rest.rfind(':', end - 1);
        const size_t begin = colon == std::string_view::npos ? 0 : colon + 1;
        double digit = 0;
        if (++parts > 9 || !plain_float(rest.substr(begin, end - begin), digit)) {
            return py::object();
        }
        result += digit * static_cast<double>(base);
        if (colon == std::string_view::npos) {
            break;
        }
        base *= 60;
        end = colon;
    }
    return py::float_(sign * result);
}

// A dict goes to fill_mapping; anything else gets its children appended in order. Child slots go
// to children_ only when `at` is not negative, which is the case for the collections drained from
// pending_ in Document mode.
void YamlConstructor::fill(PyObject *node, py::object data, int at) {
    static const Name value_name("value");
    if (is_exact_dict(data)) {
        fill_mapping(node, data, at);
        return;
    }
    const auto first = static_cast<int>(children_.size());
    auto take = [&](py::handle child) {
        const int made = slot(child.ptr());
        if (at >= 0) {
            children_.push_back(made);
        }
        // A child that is itself a queued collection appends its still-empty object, which a later
        // round fills.
        append(data.ptr(), built_[static_cast<size_t>(made)].data);
    };
    py::object items = attribute(node, value_name);
    if (!is_exact_list(items)) {
        for_each(items, take);
    } else {
        // Indexed as the list's iterator does, its length read again at every step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            take(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), i)));
        }
    }
    // The children of one node stay contiguous in children_. In Document mode child collections
    // are queued rather than filled inside this loop.
    if (at >= 0) {
        built_[static_cast<size_t>(at)].first_child = first;
        built_[static_cast<size_t>(at)].children = static_cast<int>(children_.size()) - first;
    }
}

// Keys and values are collected first. If any key is tagged merge or `=`, the loader's
// flatten_mapping rewrites node.value, and the pairs are read again from it.
void YamlConstructor::fill_mapping(PyObject *node, const py::object &data, int at) {
    static const Name value_name("value"), tag_name("tag"), flatten_mapping("flatten_mapping"),
        start_mark("start_mark");
    py::object pairs = attribute(node, value_name);
    // Merge keys, and the `=` key that flattening makes a string, are PyYAML's own step.
    bool flatten = false;
    std::vector<py::object> keys, values;
    for_each(pairs, [&](py::handle pair) {
        auto [key, value] = unpack_pair(pair);
        const std::string_view suffix = standard_suffix(attribute(key, tag_name).ptr());
        flatten = flatten || suffix == "merge" || suffix == "value";
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    });
    if (flatten) {
        // The alias count runs on the nodes before flattening changes them. counted_ keeps
        // document() from counting again.
        if (mode_ == Mode::Document && !counted_) {
            // Flattening changes the nodes: the aliases are counted on them as they were.
            tavrin::yaml::refuse_excessive_aliasing(yaml_, root_, budget_);
            counted_ = true;
        }
        call_method(loader_, flatten_mapping, py::handle(node));
        keys.clear();
        values.clear();
        for_each(attribute(node, value_name), [&](py::handle pair) {
            auto [key, value] = unpack_pair(pair);
            keys.push_back(std::move(key));
            values.push_back(std::move(value));
        });
    }
    const auto first = static_cast<int>(children_.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // Each key is built and checked for hashability before its value is built. A failure
        // raises ConstructorError with the marks of the mapping and of the key node.
        const int key_at = slot(keys[i].ptr());
        py::object key = built_[static_cast<size_t>(key_at)].data;
        if (!hashable(key.ptr())) {
            raise_instance(call(error_, py::str("while constructing a mapping"),
                                attribute(node, start_mark), py::str("found unhashable key"),
                                attribute(keys[i], start_mark)));
        }
        const int value_at = slot(values[i].ptr());
        if (at >= 0) {
            children_.push_back(key_at);
            children_.push_back(value_at);
        }
        // A repeated key keeps the value that comes last, as with dict assignment.
        set_item(data, key, built_[static_cast<size_t>(value_at)].data);
    }
    if (at >= 0) {
        built_[static_cast<size_t>(at)].first_child = first;
        built_[static_cast<size_t>(at)].children = static_cast<int>(children_.size()) - first;
    }
}

bool YamlConstructor::hashable(PyObject *key) const {
    // Exact lists and dicts are refused, and common exact scalars accepted, without asking Python.
    // Subclasses and anything else are settled by isinstance against collections.abc.Hashable.
    if (PyList_CheckExact(key) || PyDict_CheckExact(key)) {
        return false;
    }
    if (PyUnicode_CheckExact(key) || PyLong_CheckExact(key) || PyFloat_CheckExact(key) ||
        PyBool_Check(key) || key == Py_None) {
        return true;
    }
    return is_instance(key, hashable_);
}

int YamlConstructor::record(PyObject *node, const py::object &data) {
    // The new index is both the node's slot and its place in built_. Recording a node again points
    // its slot at the newer entry.
    const auto at = static_cast<int>(built_.size());
    built_.push_back(Built{py::reinterpret_borrow<py::object>(node), data});
    slots_.insert(node, at);
    return at;
}

// What was built natively, made known to the loader before it builds anything itself.
void YamlConstructor::share() {
    static const Name constructed_objects("constructed_objects");
    // shared_ counts the entries of built_ already copied into constructed_objects, so each call
    // copies only the newer ones.
    if (shared_ == built_.size()) {
        return;
    }
    py::object objects = attribute(loader_, constructed_objects);
    for (; shared_ < built_.size(); ++shared_) {
        set_item(objects, built_[shared_].node, built_[shared_].data);
    }
}

// The loader's deferred constructions join the native ones, in the order it deferred them.
void YamlConstructor::take_generators() {
    static const Name state_generators("state_generators");
    py::object generators = attribute(loader_, state_generators);
    if (py::len(generators) == 0) {
        return;
    }
    // The attribute gets a fresh list before the queued generators are enqueued, so generators
    // made in the next round are collected apart from these.
    set_attribute(loader_, state_generators, py::list());
    for_each(generators, [&](py::handle generator) {
        pending_.push_back(Pending{-1, py::reinterpret_borrow<py::object>(generator)});
    });
}

// Has the loader build `node` after sharing the native results. Document mode calls
// construct_object shallow and queues any generators it left. Deep mode calls it deep, and for
// that call marks every node still in progress in recursive_objects, so that recursion into them
// fails in the loader.
int YamlConstructor::delegate(PyObject *node) {
    static const Name construct_object("construct_object"), recursive_objects("recursive_objects");
    static const Keywords deep{"deep"};
    if (mode_ == Mode::Document && !counted_) {
        // The loader's constructors may change the nodes: the aliases are counted first.
        tavrin::yaml::refuse_excessive_aliasing(yaml_, root_, budget_);
        counted_ = true;
    }
    share();
    delegated_ = true;
    auto held = py::reinterpret_borrow<py::object>(node);
    if (mode_ == Mode::Document) {
        py::object data = call_method(loader_, construct_object, held);
        take_generators();
        return record(node, data);
    }
    // The nodes being built natively are the loader's recursive objects meanwhile.
    py::object recursive = attribute(loader_, recursive_objects);
    std::vector<py::object> marked;
    // Only the marks this call adds are removed afterwards, on failure as well, leaving the
    // loader's own entries alone.
    for (const PyObject *building : in_progress_) {
        auto key = py::reinterpret_borrow<py::object>(const_cast<PyObject *>(building));
        if (!exact_dict_get(recursive, key, py::handle())) {
            set_item(recursive, key, py::none());
            marked.push_back(key);
        }
    }
    py::object data;
    std::optional<py::error_already_set> failed = failure_of(
        [&] { data = call_method(loader_, construct_object, deep, held, py::bool_(true)); });
    for (const py::object &key : marked) {
        // A missing mark is not an error here, so any failure to delete it is cleared.
        if (PyDict_DelItem(recursive.ptr(), key.ptr()) < 0) {
            PyErr_Clear();
        }
    }
    if (failed) {
        throw *failed;
    }
    return record(node, data);
}

} // namespace tavrin::yaml
