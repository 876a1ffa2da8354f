// Writing a configuration back into a YAML text or file with the smallest change.
#include "package/node/members.h"
#include "package/node/yaml_edit.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

py::object update_yaml_text_impl(Frame &f) {
    static const Name yaml("yaml");
    return edit_yaml_text(f.global(yaml), py::reinterpret_borrow<py::object>(f[0]), f[1]);
}

} // namespace

py::object update_yaml_text(const ModuleBody &m) {
    return m.def("update_yaml_text", update_yaml_text_impl)
        .doc(py::str(
            "Change a YAML text so that it reads as `data`, and nothing else.\n\n"
            "Changed scalars are replaced in place in their own style, keys and list items that\n"
            "go away are removed with the comment lines directly above them, and new ones are\n"
            "inserted beside their siblings in the order `data` gives them. Comments, blank\n"
            "lines, styles and everything `data` does not change stay as they were, byte for\n"
            "byte. The result is read back with yaml.safe_load and compared with `data`.\n\n"
            "Raises:\n- YAMLError: If `text` is not YAML.\n"
            "- ValueError: If a change cannot be made in place; the message names the "
            "construct.\n\n"
            "Returns:\n- The changed text (`text` itself when nothing changed)."))
        .param("text", m.get("str"))
        .param("data", m.get("Any"))
        .returns(m.get("str"))
        .build();
}

} // namespace tavrin::package::node
