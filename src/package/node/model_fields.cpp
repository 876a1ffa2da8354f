// Walking a pydantic model class's declared fields.
#include "package/node/model_fields.h"

namespace tavrin::package::node {

using namespace rt;

namespace {

// True when `descr` is pydantic's own `model_fields` descriptor (pydantic 2.11 on): a property
// written in Python whose getter returns `getattr(cls, "__pydantic_fields__", {})`. Recognised
// once by its getter's name, then by identity.
bool is_pydantic_model_fields(py::handle descr) {
    static py::handle known;
    if (descr.is(known)) {
        return true;
    }
    if (known) {
        return false;
    }
    static const Name expected("BaseModel.model_fields");
    py::object type_name = getattr_or(py::type::handle_of(descr), "__name__", py::none());
    if (!type_name.equal(py::str("deprecated_instance_property"))) {
        return false;
    }
    py::object getter = getattr_or(getattr_or(descr, "fget", py::none()), "__func__", py::none());
    if (!getattr_or(getter, "__qualname__", py::none()).equal(expected)) {
        return false;
    }
    known = descr.inc_ref(); // kept for good, as pydantic's class keeps it
    return true;
}

} // namespace

// pydantic's own descriptor costs a Python call per read; the table it returns is read directly
// instead, as its getter reads it. Anything else that a class or its metaclass puts under the
// name is read as it is.
py::object model_fields_of(py::handle cls) {
    static const Name model_fields("model_fields"), pydantic_fields("__pydantic_fields__");
    py::handle descr = lookup_in_mro(cls, model_fields);
    if (!descr || lookup_in_mro(py::type::handle_of(cls), model_fields) ||
        !is_pydantic_model_fields(descr)) {
        return attribute(cls, model_fields);
    }
    return attribute_or(cls, pydantic_fields, py::dict());
}

py::object field_value(py::handle node, py::handle name) {
    return field_value(node, getattr_or(node, "__dict__", py::none()), name);
}

py::object field_value(py::handle node, py::handle values, py::handle name) {
    if (is_exact_dict(values)) {
        py::object value = exact_dict_get(values, name, py::handle());
        if (value) {
            return value;
        }
    }
    return attribute(node, name);
}

py::object written_key(py::handle name, py::handle info, bool by_alias) {
    static const Name serialization_alias("serialization_alias"), alias("alias");
    if (by_alias) {
        for (const Name *attr : {&serialization_alias, &alias}) {
            py::object key = attribute_or(info, *attr, py::none());
            if (py::isinstance<py::str>(key)) {
                return key;
            }
        }
    }
    return py::reinterpret_borrow<py::object>(name);
}

py::object written_field_key(py::handle node, py::handle name, bool by_alias) {
    if (!by_alias || !py::isinstance<py::str>(name)) {
        return py::reinterpret_borrow<py::object>(name);
    }
    py::object fields = model_fields_of(py::type::handle_of(node));
    py::object info =
        is_exact_dict(fields) ? exact_dict_get(fields, name, py::handle()) : py::object();
    return info ? written_key(name, info, by_alias) : py::reinterpret_borrow<py::object>(name);
}

bool is_union_annotation(py::handle globals, py::handle annotation) {
    static const Name union_name("Union");
    py::object origin = getattr_or(annotation, "__origin__", py::none());
    return truthy(compare(origin, lookup_global(globals, union_name), Py_EQ));
}

} // namespace tavrin::package::node
