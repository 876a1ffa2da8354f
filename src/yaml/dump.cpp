// Writing data as YAML as `yaml.safe_dump` does: natively where the text is the same, else
// through PyYAML.
#include "yaml/dump.h"

#include "runtime/runtime.h"
#include "yaml/libyaml_agreement.h"
#include "yaml/resolver_table.h"
#include "yaml/writer.h"

#include <utility>

namespace tavrin::yaml {

using namespace rt;

namespace {

// The indentation PyYAML's Emitter takes from `indent` (`if indent and 1 < indent < 10`), or 0
// where it is neither None nor an int.
int emitter_indent(py::handle indent) {
    if (indent.is_none()) {
        return 2;
    }
    if (!is_exact_int(indent) && !is_bool(indent)) {
        return 0;
    }
    py::int_ width = py::reinterpret_borrow<py::int_>(indent);
    return py::int_(1) < width && width < py::int_(10) ? width.cast<int>() : 2;
}

// True when `yaml.safe_dump` is PyYAML's own, and its SafeDumper represents the types the native
// writer writes and resolves plain scalars as PyYAML has them: a representer or an implicit
// resolver an application added is honoured by PyYAML's writer alone.
bool writes_as_pyyaml(py::handle yaml) {
    static const Name safe_dump("safe_dump"), safe_dumper("SafeDumper"),
        representer_name("representer"), representers("yaml_representers"),
        resolvers("yaml_implicit_resolvers");
    static const std::pair<py::handle, const char *> own[] = {
        {py::type::of(py::str()), "SafeRepresenter.represent_str"},
        {py::type::of(py::none()), "SafeRepresenter.represent_none"},
        {py::type::of(py::bool_()), "SafeRepresenter.represent_bool"},
        {py::type::of(py::int_()), "SafeRepresenter.represent_int"},
        {py::type::of(py::float_()), "SafeRepresenter.represent_float"},
        {py::type::of(py::list()), "SafeRepresenter.represent_list"},
        {py::type::of(py::dict()), "SafeRepresenter.represent_dict"},
    };
    if (!is_pyyaml_own(yaml, attribute_or(yaml, safe_dump, py::none()), "safe_dump")) {
        return false;
    }
    py::object dumper = attribute_or(yaml, safe_dumper, py::none());
    py::object module = attribute_or(yaml, representer_name, py::none());
    py::object table = attribute_or(dumper, representers, py::none());
    if (module.is_none() || !is_exact_dict(table) ||
        !yaml::is_pyyaml_resolver_table(attribute_or(dumper, resolvers, py::none()))) {
        return false;
    }
    for (const auto &entry : own) {
        py::object function = exact_dict_get(table, entry.first, py::none());
        if (!is_pyyaml_own(module, function, entry.second)) {
            return false;
        }
    }
    return true;
}

} // namespace

py::object dump_yaml(py::handle yaml, py::handle data, py::handle indent, bool allow_unicode) {
    static const Name safe_dump("safe_dump");
    static const Keywords unicode_options{"indent", "sort_keys", "allow_unicode",
                                          "default_flow_style"},
        ascii_options{"indent", "sort_keys", "default_flow_style"};
    if (const int best_indent = emitter_indent(indent); best_indent && writes_as_pyyaml(yaml)) {
        if (py::object text = yaml::write_block_yaml(data, best_indent, allow_unicode)) {
            return text;
        }
    }
    py::bool_ no(false), yes(true);
    if (!allow_unicode) {
        return call_method(yaml, safe_dump, ascii_options, data, indent, no, no);
    }
    return call_method(yaml, safe_dump, unicode_options, data, indent, no, yes, no);
}

} // namespace tavrin::yaml
