// Walking a pydantic model class's declared fields.
#include "package/node/model_fields.h"

namespace tavrin::package::node {

py::object model_fields_of(py::handle cls) {
    static const rt::Name model_fields("model_fields");
    return rt::attribute(cls, model_fields);
}

} // namespace tavrin::package::node
