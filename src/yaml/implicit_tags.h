// The tag a plain scalar resolves to under YAML 1.1's implicit rules, as PyYAML's Resolver has
// them.
#pragma once

#include "runtime/text.h"

namespace tavrin::yaml {

// The implicit resolvers PyYAML's Resolver registers, in the order it tries them; `Str` where
// none matches (the default scalar tag).
enum class PlainTag { Str, Bool, Float, Int, Merge, Null, Timestamp, Value, Yaml };

// The tag PyYAML's Resolver gives the plain scalar `text`: the resolvers registered for its first
// character, in their order, each matched as Python's `re.match` with a final `$` matches (a
// single trailing "\n" is allowed).
PlainTag implicit_tag(const rt::TextView &text);

// The tag's full name ("tag:yaml.org,2002:int"); null for Str.
const char *tag_name(PlainTag tag);

} // namespace tavrin::yaml
