// Placeholder members, replaced by the real service.
#include "package/node/members.h"
namespace tavrin::package::node {
using namespace rt;
static py::object not_built(Frame &) {
    raise(PyExc_NotImplementedError, "not built yet");
}
py::object get_api_router(const ModuleBody &m) {
    return method(m, "get_api_router", not_built).param("self").build();
}
} // namespace tavrin::package::node
