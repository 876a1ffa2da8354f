// How far the YAML layer reads into a text: limits shared by every reader and writer.
#pragma once

namespace tavrin::yaml {

// Deeper data cannot be written: pydantic's serializer stops near 255 levels, and every reader,
// route and page must agree on what they accept.
constexpr int kMaxNesting = 200;

} // namespace tavrin::yaml
