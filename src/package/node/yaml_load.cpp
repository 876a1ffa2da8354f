// Placeholder members, replaced by the real service.
#include "package/node/members.h"
namespace tavrin::package::node {
using namespace rt;
static py::object not_built(Frame &) {
    raise(PyExc_NotImplementedError, "not built yet");
}
py::object model_validate_yaml(const ModuleBody &m) {
    return method(m, "model_validate_yaml", not_built).param("self").build();
}
} // namespace tavrin::package::node
