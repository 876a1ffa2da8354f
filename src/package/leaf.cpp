// tavrin.leaf: ConfigLeaf, a ConfigNode that is a pydantic root model.
#include "package/bodies.h"
#include "runtime/runtime.h"

namespace tavrin::package {

void leaf_body(rt::ModuleBody &m) {
    m.at(1).from_import("pydantic", {"RootModel"});
    m.at(3).from_import("tavrin.node", {"ConfigNode"});
    m.at(6).set("ConfigLeaf",
                rt::make_class(m.ns(), "ConfigLeaf",
                               py::make_tuple(m.get("RootModel"), m.get("ConfigNode")),
                               [](py::object &) {}));
}

} // namespace tavrin::package
