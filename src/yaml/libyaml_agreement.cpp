// Where PyYAML's C reader (libyaml) gives exactly what its Python one gives.
#include "yaml/libyaml_agreement.h"

#include "runtime/runtime.h"
#include "runtime/text.h"

#include <cstring>

namespace tavrin::yaml {

using namespace rt;

namespace {

constexpr Py_UCS4 kByteOrderMark = 0xFEFF;

// 0 and non-ASCII characters are ruled out first, since strchr would find the terminator for 0 and
// only ASCII fits the cast.
bool one_of(Py_UCS4 c, const char *chars) {
    return c < 0x80 && c != 0 && std::strchr(chars, static_cast<int>(c)) != nullptr;
}

} // namespace

// The function's globals must be the module's own dictionary, which ties the function to that
// module. A missing attribute reads as None, so a module without __dict__ gives false.
bool is_pyyaml_own(py::handle yaml, py::handle function, const char *name) {
    static const Name globals("__globals__"), dict("__dict__"), qualname("__qualname__");
    py::object module_dict = attribute_or(yaml, dict, py::none());
    py::object function_globals = attribute_or(function, globals, py::none());
    return !module_dict.is_none() && function_globals.is(module_dict) &&
           attribute_or(function, qualname, py::none()).equal(py::str(name));
}

py::object libyaml_class(py::handle yaml, const char *name) {
    static const Name with_libyaml("__with_libyaml__");
    // A missing __with_libyaml__ counts as false, and a missing or None class also gives the empty
    // object.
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
    // Each attribute must be the very same object on both classes, so an override on either side
    // rejects the C loader. An attribute absent from both compares None with None and passes.
    for (const Name &name : names) {
        if (!attribute_or(python_loader, name, py::none())
                 .is(attribute_or(c_loader, name, py::none()))) {
            return py::object();
        }
    }
    return c_loader;
}

bool c_reader_agrees(py::handle text) {
    TextView view(text);
    // Starting `previous` at a line break makes the first character count as the start of a line,
    // so `? a` or `!tag x` fails at once. A skipped leading byte-order mark leaves `previous`
    // unchanged.
    Py_UCS4 previous = '\n';
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        const Py_UCS4 c = view[i];
        if (c == kByteOrderMark && i == 0) {
            continue;
        }
        if (c == '\t' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == kByteOrderMark) {
            return false;
        }
        if ((c == '!' || c == '?') && one_of(previous, " \n\r[{,:-?")) {
            return false;
        }
        // Only the previous character is checked, so `|#` and `>-#` both fail here.
        if (c == '#' && one_of(previous, "|>+-0123456789")) {
            return false;
        }
        // A `?` followed by a space or a line break fails even where the `?` itself passed, as in
        // `a? b`.
        if (previous == '?' && one_of(c, " \n\r")) {
            return false;
        }
        previous = c;
    }
    return true;
}

} // namespace tavrin::yaml
