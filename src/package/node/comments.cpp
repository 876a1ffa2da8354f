// Placeholder members, replaced by the real service.
#include "package/node/members.h"
namespace tavrin::package::node {
using namespace rt;
static py::object not_built(Frame &) {
    raise(PyExc_NotImplementedError, "not built yet");
}
py::object add_comment_in_yaml(const ModuleBody &m) {
    return method(m, "_add_comment_in_yaml", not_built).param("self").build();
}
} // namespace tavrin::package::node
