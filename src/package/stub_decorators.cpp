// Placeholder body, replaced by the real module.
#include "package/bodies.h"
namespace tavrin::package {
void decorators_body(rt::ModuleBody &m) {
    for (const char *name :
         {"set_title", "set_doc", "set_discriminator", "add_multi_type_field", "add_union_field"}) {
        m.set(name, py::none());
    }
}
} // namespace tavrin::package
