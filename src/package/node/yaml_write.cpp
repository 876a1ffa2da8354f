// Writing data as YAML as `yaml.safe_dump` does, through libyaml where the text is the same.
#include "package/node/yaml_write.h"

#include "package/node/libyaml_agreement.h"
#include "runtime/runtime.h"

#include <optional>

namespace tavrin::package {

using namespace rt;

namespace {

// None, or an int from 2 to 9: what both writers take as it is.
bool plain_indent(py::handle indent) {
    if (indent.is_none()) {
        return true;
    }
    if (!is_exact_int(indent)) {
        return false;
    }
    py::int_ width = py::reinterpret_borrow<py::int_>(indent);
    return py::int_(2) <= width && width <= py::int_(9);
}

// The C writer's text, or null where the Python writer must write it (an error included, which
// the Python writer then raises as it always has).
py::object dump_fast(py::handle yaml, py::handle data, py::handle indent) {
    static const Name safe_dump("safe_dump"), dump_all("dump_all");
    static const Keywords options{"Dumper", "indent", "sort_keys", "allow_unicode",
                                  "default_flow_style"};
    if (!plain_indent(indent) || !is_pyyaml_own(yaml, attribute(yaml, safe_dump), "safe_dump")) {
        return py::object();
    }
    py::object dumper = libyaml_class(yaml, "CSafeDumper");
    if (!dumper || !c_writer_agrees(data)) {
        return py::object();
    }
    py::object text;
    py::bool_ no(false), yes(true);
    // safe_dump's own call, with the C writer.
    std::optional<py::error_already_set> failed = failure_of([&] {
        // The representer makes a node for every value, fast enough to set the collector off
        // again and again.
        CollectorPause pause;
        text = call_method(yaml, dump_all, options, py::make_tuple(data), py::none(), dumper,
                           indent, no, yes, no);
    });
    if (failed) {
        if (!failed->matches(PyExc_Exception)) {
            throw *failed;
        }
        return py::object();
    }
    return text;
}

} // namespace

py::object dump_yaml(py::handle yaml, py::handle data, py::handle indent, bool allow_unicode) {
    static const Name safe_dump("safe_dump");
    static const Keywords unicode_options{"indent", "sort_keys", "allow_unicode",
                                          "default_flow_style"},
        ascii_options{"indent", "sort_keys", "default_flow_style"};
    py::bool_ no(false), yes(true);
    if (!allow_unicode) {
        return call_method(yaml, safe_dump, ascii_options, data, indent, no, no);
    }
    if (py::object text = dump_fast(yaml, data, indent)) {
        return text;
    }
    return call_method(yaml, safe_dump, unicode_options, data, indent, no, yes, no);
}

} // namespace tavrin::package
