// The package body of tavrin: re-exports the public names of its submodules.
#include "package/bodies.h"

namespace tavrin::package {

void package_body(rt::ModuleBody &m) {
    m.at(1).from_import("node", {"ConfigNode"}, 1);
    m.at(2).from_import("leaf", {"ConfigLeaf"}, 1);
    m.at(3).from_import("cli", {"UserSelect", "print_md"}, 1);
    m.at(4).from_import(
        "decorators",
        {"set_title", "set_doc", "set_discriminator", "add_multi_type_field", "add_union_field"},
        1);
}

} // namespace tavrin::package
