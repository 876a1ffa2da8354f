// The built-in page as an HTTP answer: its headers, gzip where the client takes it, an ETag, and
// 304 Not Modified on revalidation; shared by the router's page and the `edit` server's.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::node {

// The headers of a page's answer: the built-in page's own content policy, or, for a caller's
// page, only the refusal of framing; neither may be sniffed as anything but HTML.
py::dict page_headers(bool built_in);

// The answer to `request` for `page` (a str), with `headers` (a dict) besides: 304 Not Modified
// where its If-None-Match names the page's ETag, else the page as `response_class` (FastAPI's
// HTMLResponse, read by the caller where the application may replace it), gzip-compressed where
// its Accept-Encoding takes gzip. Both carry the ETag and ask the browser to revalidate. `cache`, a
// dict that stays with the route, keeps the encoded page, its compressed copy and its ETag, made
// once per text: an application that puts another page in place is answered with that one.
py::object page_answer(py::handle request, py::handle page, py::handle cache, py::handle headers,
                       py::handle response_class);

// The built-in page `page` (a str) told that its server serves a file beside it (`file/`, the
// `edit` command's): the page asks for the file only then. Raises RuntimeError where the page
// lacks the place that says so.
py::str page_serving_file(py::handle page);

} // namespace tavrin::package::node
