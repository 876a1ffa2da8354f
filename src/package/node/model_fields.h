// Walking a pydantic model class's declared fields.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::node {

// `cls.model_fields`, the same table however it is read.
py::object model_fields_of(py::handle cls);

// `for name, info in cls.model_fields.items(): body(name, info)`; both are py::handle.
template <class Body> void for_each_field(py::handle cls, Body &&body) {
    rt::for_each_item(model_fields_of(cls), body);
}

// The value of field `name` of `node` as the package's own walks read it: from the instance's
// namespace, where pydantic keeps it, so that reading a deprecated field does not warn as the
// user's own reads do; as `getattr` reads it when the namespace does not hold it.
py::object field_value(py::handle node, py::handle name);
// The same with `values`, the instance's `__dict__` (or None) as read once for all its fields.
py::object field_value(py::handle node, py::handle values, py::handle name);

// The key the JSON dump writes for field `name`: with `by_alias`, the field's serialization
// alias or alias where it has one.
py::object written_key(py::handle name, py::handle info, bool by_alias);
// The same for the field `name` of `node`'s class, when it has such a field; `name` otherwise.
py::object written_field_key(py::handle node, py::handle name, bool by_alias);

// `annotation.__origin__ == Union`, with `Union` read from `globals` now, as the module's own
// code would read it.
bool is_union_annotation(py::handle globals, py::handle annotation);

} // namespace tavrin::package::node
