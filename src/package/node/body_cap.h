// The route class of the page's YAML routes: a request body past a size is refused (413) from
// its Content-Length before it is read, and while it streams when it declares none.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::node {

// The body the page's YAML routes read at most, in bytes, unless an application says otherwise:
// the same as `tavrin edit --max-size`.
constexpr long kMostYamlBodyBytes = 2L << 20;

// A subclass of `base` (fastapi.routing.APIRoute or a subclass) whose routes read at most
// `most_bytes` bytes of body, kept as its `max_yaml_body` attribute. A route keeps its class
// when a router is included in another, so the bound holds wherever the router is mounted.
py::object capped_route_class(const rt::Frame &f, py::handle base, py::handle most_bytes);

} // namespace tavrin::package::node
