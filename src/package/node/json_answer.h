// JSON answers of the page's routes that keep non-finite numbers as Infinity, -Infinity and NaN.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::node {

// A subclass of Starlette's JSONResponse, made in `f`'s module, whose text writes non-finite
// floats as the literals Infinity, -Infinity and NaN: Python's json, pydantic and the page read
// them back, where the stock answer refuses them with a 500 (a default of float("inf") in a
// schema) and pydantic's JSON writes null (a file's `.inf`, lost on its way to the page).
py::object json_answer_class(const rt::Frame &f);

// A subclass of fastapi.routing.APIRoute for a router that an application mounts: a request that
// does not validate is answered as FastAPI's own handler answers it, but in `answer_class`,
// wherever the application keeps that handler (which answers an infinity in the input with a
// 500). An application's own handler stays in charge.
py::object answering_route_class(const rt::Frame &f, py::handle answer_class);

// Handlers for `app`'s HTTP errors and request validation errors that answer as FastAPI's own
// do, in `answer_class`: a 409 carrying a file's data, or a 422 quoting an input, may hold an
// infinity too.
void answer_errors_with(const rt::Frame &f, py::handle app, py::handle answer_class);

} // namespace tavrin::package::node
