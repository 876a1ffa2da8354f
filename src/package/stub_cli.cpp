// Placeholder body, replaced by the real module.
#include "package/bodies.h"
namespace tavrin::package {
void cli_body(rt::ModuleBody &m) {
    m.set("UserSelect", py::none());
    m.set("print_md", py::none());
}
} // namespace tavrin::package
