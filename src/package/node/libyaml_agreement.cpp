// Where PyYAML's C reader and writer (libyaml) give exactly what its Python ones give.
#include "package/node/libyaml_agreement.h"

#include "runtime/runtime.h"
#include "runtime/text.h"

#include <cstring>
#include <unordered_set>

namespace tavrin::package {

using namespace rt;

namespace {

constexpr Py_UCS4 kByteOrderMark = 0xFEFF;

bool one_of(Py_UCS4 c, const char *chars) {
    // c != 0 is needed because strchr finds the terminating NUL for a zero character; a character
    // above ASCII is never in the set.
    return c < 0x80 && c != 0 && std::strchr(chars, static_cast<int>(c)) != nullptr;
}

// Printable to both writers, written as itself with allow_unicode, and no line break.
bool plain_char(Py_UCS4 c) {
    // Leaves out controls and DEL, the range 0x80 to 0x9F, surrogates, the byte-order mark and
    // every character past 0xFFFD. For example, U+00E9 passes and U+0085 does not.
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != kByteOrderMark);
}

bool plain_text(py::handle text) {
    TextView view(text);
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        if (!plain_char(view[i])) {
            return false;
        }
    }
    return true;
}

// The Python writer makes a key complex from 128 characters, the C writer from 128 bytes.
bool simple_key(py::handle key) {
    TextView view(key);
    if (view.size() == 0) {
        return false;
    }
    Py_ssize_t bytes = 0;
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        const Py_UCS4 c = view[i];
        // This is the UTF-8 length, and plain_text has already kept out anything past 0xFFFD, so
        // three bytes is the most. Forty three-byte characters make 120 and pass; forty-one make
        // 123 and fail.
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    return bytes <= 120;
}

class WriterCheck {
public:
    bool agrees(py::handle value) {
        if (value.is_none() || is_bool(value) || is_exact_int(value) || is_exact_float(value)) {
            return true;
        }
        if (is_exact_str(value)) {
            return plain_text(value);
        }
        const bool dict = is_exact_dict(value), list = is_exact_list(value);
        // Any other type is refused, and so is a container met a second time, whether shared or in
        // a cycle, which also ends recursion on cycles.
        if (!(dict || list) || !containers_.insert(value.ptr()).second) {
            return false;
        }
        RecursionGuard guard(" while writing YAML");
        if (list) {
            for (py::handle item : py::reinterpret_borrow<py::list>(value)) {
                if (!agrees(item)) {
                    return false;
                }
            }
            return true;
        }
        for (auto item : py::reinterpret_borrow<py::dict>(value)) {
            // Keys must be exact, plain and simple strings, so one int key or over-long key
            // refuses the whole data.
            if (!is_exact_str(item.first) || !plain_text(item.first) || !simple_key(item.first) ||
                !agrees(item.second)) {
                return false;
            }
        }
        return true;
    }

private:
    // The data keep every container alive meanwhile.
    std::unordered_set<PyObject *> containers_;
};

} // namespace

bool is_pyyaml_own(py::handle yaml, py::handle function, const char *name) {
    static const Name globals("__globals__"), dict("__dict__"), qualname("__qualname__");
    py::object module_dict = attribute_or(yaml, dict, py::none());
    py::object function_globals = attribute_or(function, globals, py::none());
    // True only when the function was defined in the yaml module itself (its globals are that
    // module's dict) under the given qualified name. A module without __dict__ gives false.
    return !module_dict.is_none() && function_globals.is(module_dict) &&
           attribute_or(function, qualname, py::none()).equal(py::str(name));
}

py::object libyaml_class(py::handle yaml, const char *name) {
    static const Name with_libyaml("__with_libyaml__");
    // When PyYAML lacks libyaml or the class, an empty object is returned, not None, so callers
    // test it with `!`.
    if (!truthy(attribute_or(yaml, with_libyaml, py::bool_(false)))) {
        return py::object();
    }
    py::object found = attribute_or(yaml, py::str(name), py::none());
    return found.is_none() ? py::object() : found;
}

py::object agreeing_c_loader(py::handle yaml) {
    static const Name safe_loader("SafeLoader");
    static const Name names[] = {
        Name("yaml_constructors"),   Name("yaml_multi_constructors"),
        Name("construct_object"),    Name("construct_document"),
        Name("construct_scalar"),    Name("construct_sequence"),
        Name("construct_mapping"),   Name("flatten_mapping"),
        Name("bool_values"),         Name("inf_value"),
        Name("nan_value"),           Name("yaml_implicit_resolvers"),
        Name("yaml_path_resolvers"), Name("resolve"),
        Name("descend_resolver"),    Name("ascend_resolver"),
    };
    py::object c_loader = libyaml_class(yaml, "CSafeLoader");
    if (!c_loader) {
        return c_loader;
    }
    py::object python_loader = attribute(yaml, safe_loader);
    for (const Name &name : names) {
        // Every listed attribute must be the same object on both loaders. One patched or added on
        // either class alone makes this decline, while one missing on both counts as agreeing.
        if (!attribute_or(python_loader, name, py::none())
                 .is(attribute_or(c_loader, name, py::none()))) {
            return py::object();
        }
    }
    return c_loader;
}

bool c_reader_agrees(py::handle text) {
    TextView view(text);
    // Starting as a line break makes the text's first character count as following one.
    Py_UCS4 previous = '\n';
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        const Py_UCS4 c = view[i];
        // A byte-order mark is allowed only as the very first character.
        if (c == kByteOrderMark && i == 0) {
            continue;
        }
        if (c == '\t' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == kByteOrderMark) {
            return false;
        }
        // For example, "? a" at the start or "- !x" is refused, while "a!b" is not.
        if ((c == '!' || c == '?') && one_of(previous, " \n\r[{,:-?")) {
            return false;
        }
        if (c == '#' && one_of(previous, "|>+-0123456789")) {
            return false;
        }
        // A '?' followed by a space or line break is refused even after a letter, so "a? b" fails.
        if (previous == '?' && one_of(c, " \n\r")) {
            return false;
        }
        previous = c;
    }
    return true;
}

// Only a dict or list at the top qualifies; a single scalar, even a plain string, is left to the
// Python writer.
bool c_writer_agrees(py::handle data) {
    // The Python writer ends a document that is one plain scalar with "...", the C writer not.
    return (is_exact_dict(data) || is_exact_list(data)) && WriterCheck().agrees(data);
}

} // namespace tavrin::package
