// Placeholder members, replaced by the real service.
#include "package/node/members.h"
namespace tavrin::package::node {
using namespace rt;
static py::object not_built(Frame &) {
    raise(PyExc_NotImplementedError, "not built yet");
}
py::object mock(const ModuleBody &m) {
    return method(m, "mock", not_built).param("self").build();
}
py::object mock_with_default(const ModuleBody &m) {
    return method(m, "mock_with_default", not_built).param("self").build();
}
py::object mock_with_blank(const ModuleBody &m) {
    return method(m, "mock_with_blank", not_built).param("self").build();
}
} // namespace tavrin::package::node
