// Placeholder members, replaced by the real service.
#include "package/node/members.h"
namespace tavrin::package::node {
using namespace rt;
static py::object not_built(Frame &) {
    raise(PyExc_NotImplementedError, "not built yet");
}
py::object get_validate_result(const ModuleBody &m) {
    return method(m, "get_validate_result", not_built).param("self").build();
}
py::object edit_data_dict(const ModuleBody &m) {
    return method(m, "edit_data_dict", not_built).param("self").build();
}
py::object get_data_dict(const ModuleBody &m) {
    return method(m, "get_data_dict", not_built).param("self").build();
}
} // namespace tavrin::package::node
