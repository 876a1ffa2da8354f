// PyYAML's own tag resolution, natively, for a loader whose class keeps it as PyYAML has it.
#include "yaml/resolve.h"

#include "runtime/containers.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "yaml/implicit_tags.h"
#include "yaml/libyaml_agreement.h"
#include "yaml/resolver_table.h"

namespace tavrin::yaml {

using namespace rt;

namespace {

// Closure: yaml_implicit_resolvers, ScalarNode, SequenceNode, MappingNode, and the three default
// tags, as the class has them.
enum Closure {
    // Indexes into the tuple that resolve_natively builds, in the same order. kPyYAMLRules holds
    // Resolution::pyyaml_rules as a bool.
    kResolvers,
    kScalar,
    kSequence,
    kMapping,
    kScalarTag,
    kSequenceTag,
    kMappingTag,
    kPyYAMLRules
};

// BaseResolver.resolve(self, kind, value, implicit) without path resolvers, which the class has
// none of.
py::object resolve_impl(Frame &f) {
    // The arguments come in the order the builder declares its parameters: kind, value, implicit.
    py::handle kind = f[0], value = f[1], implicit = f[2];
    // Only a scalar whose `implicit` pair has a true first item can take an implicit tag. A scalar
    // with no match falls through to the default scalar tag.
    if (kind.is(f.closure(kScalar)) && truthy(item(implicit, py::int_(0)))) {
        if (py::object found =
                implicit_tag(f.closure(kResolvers), truthy(f.closure(kPyYAMLRules)), value)) {
            return found;
        }
    }
    if (kind.is(f.closure(kScalar))) {
        // The closure's item is borrowed, so a new reference is taken before it is returned.
        return py::reinterpret_borrow<py::object>(f.closure(kScalarTag));
    }
    if (kind.is(f.closure(kSequence))) {
        return py::reinterpret_borrow<py::object>(f.closure(kSequenceTag));
    }
    if (kind.is(f.closure(kMapping))) {
        return py::reinterpret_borrow<py::object>(f.closure(kMappingTag));
    }
    // A kind that is none of the three node classes resolves to None.
    return py::none();
}

// descend_resolver and ascend_resolver without path resolvers: nothing to do.
py::object nothing_impl(Frame &) {
    // Shared by descend_resolver and ascend_resolver; only their declared parameters differ.
    return py::none();
}

// The tag of the native rules, as the str PyYAML's table holds.
py::object native_tag(py::handle value) {
    // Indexed by PlainTag minus one, so the order of these tags must follow PlainTag's order after
    // Str.
    static const Name tags[] = {
        Name("tag:yaml.org,2002:bool"),  Name("tag:yaml.org,2002:float"),
        Name("tag:yaml.org,2002:int"),   Name("tag:yaml.org,2002:merge"),
        Name("tag:yaml.org,2002:null"),  Name("tag:yaml.org,2002:timestamp"),
        Name("tag:yaml.org,2002:value"), Name("tag:yaml.org,2002:yaml"),
    };
    const yaml::PlainTag tag = yaml::implicit_tag(TextView(value));
    if (tag == yaml::PlainTag::Str) {
        // A plain str match gives the null object, so resolve_impl gives the default scalar tag.
        return py::object();
    }
    // The tags in PlainTag's order, after Str.
    return py::reinterpret_borrow<py::object>(tags[static_cast<int>(tag) - 1]);
}

} // namespace

py::object implicit_tag(py::handle resolvers, bool pyyaml_rules, py::handle value) {
    static const Name match("match"), get("get");
    // Only an exact str under PyYAML's own table takes the native rules. Any other value is
    // matched against the regular expressions, as BaseResolver does.
    if (pyyaml_rules && is_exact_str(value)) {
        return native_tag(value);
    }
    py::object first;
    if (is_exact_str(value)) {
        // The key the resolvers are filed under: the first character, or "" for empty text.
        first = text_length(value) == 0 ? py::str("") : substring(value, 0, 1);
    } else if (truthy(compare(value, py::str(""), Py_EQ))) {
        first = py::str("");
    } else {
        first = item(value, py::int_(0));
    }
    py::list empty;
    // Those filed under this first character come first, then those under None, which apply to any
    // text. A missing key gives an empty list.
    py::object own = call_method(resolvers, get, first, empty);
    py::object wildcard = call_method(resolvers, get, py::none(), empty);
    py::object found;
    auto try_each = [&](py::handle candidates) {
        for_each(candidates, [&](py::handle pair) {
            // The first pair whose regexp matches wins, and the pairs after it are skipped.
            if (found) {
                return;
            }
            auto [tag, regexp] = unpack_pair(pair);
            if (truthy(call_method(regexp, match, value))) {
                found = tag;
            }
        });
    };
    if (is_exact_list(own) && is_exact_list(wildcard)) {
        // `own` is walked first, then `wildcard`.
        try_each(own); // as `own + wildcard` would give them, without the new list
        if (!found) {
            try_each(wildcard);
        }
    } else {
        // Other types are joined with +, so the outcome is whatever Python's + gives for them.
        try_each(add(own, wildcard));
    }
    return found;
}

std::optional<Resolution> own_resolution(py::handle yaml, py::handle cls) {
    static const Name resolver_name("resolver"), path_resolvers("yaml_path_resolvers"),
        implicit("yaml_implicit_resolvers"), resolve("resolve"), descend("descend_resolver"),
        ascend("ascend_resolver"), scalar_tag("DEFAULT_SCALAR_TAG"),
        sequence_tag("DEFAULT_SEQUENCE_TAG"), mapping_tag("DEFAULT_MAPPING_TAG");
    py::object module = attribute_or(yaml, resolver_name, py::none());
    // All three methods must be PyYAML's BaseResolver ones and the class must have no path
    // resolvers. Otherwise the loader keeps its Python methods.
    if (module.is_none() ||
        !is_pyyaml_own(module, attribute_or(cls, resolve, py::none()), "BaseResolver.resolve") ||
        !is_pyyaml_own(module, attribute_or(cls, descend, py::none()),
                       "BaseResolver.descend_resolver") ||
        !is_pyyaml_own(module, attribute_or(cls, ascend, py::none()),
                       "BaseResolver.ascend_resolver") ||
        truthy(attribute_or(cls, path_resolvers, py::none()))) {
        return std::nullopt;
    }
    py::object resolvers = attribute(cls, implicit);
    // The table must be an exact dict.
    if (!PyDict_CheckExact(resolvers.ptr())) {
        return std::nullopt;
    }
    // The table is checked once here; resolve_impl reads the answer from its closure.
    return Resolution{resolvers, attribute(cls, scalar_tag), attribute(cls, sequence_tag),
                      attribute(cls, mapping_tag), yaml::is_pyyaml_resolver_table(resolvers)};
}

void resolve_natively(py::handle yaml, py::handle loader) {
    static const Name resolver_name("resolver"), nodes_name("nodes"), resolve("resolve"),
        descend("descend_resolver"), ascend("ascend_resolver"), scalar_node("ScalarNode"),
        sequence_node("SequenceNode"), mapping_node("MappingNode");
    py::object nodes = attribute_or(yaml, nodes_name, py::none());
    // The resolution comes from the loader's class, not from attributes of the instance.
    std::optional<Resolution> own = own_resolution(yaml, py::type::handle_of(loader));
    if (nodes.is_none() || !own) {
        return;
    }
    py::object module = attribute(yaml, resolver_name);
    // The built functions are given the resolver module's globals.
    py::dict globals = module_dict(module);
    // The items must follow the order of the Closure enum, which resolve_impl indexes with.
    py::tuple closure = py::make_tuple(
        own->resolvers, attribute(nodes, scalar_node), attribute(nodes, sequence_node),
        attribute(nodes, mapping_node), own->scalar_tag, own->sequence_tag, own->mapping_tag,
        py::bool_(own->pyyaml_rules));
    // Instance attributes: the composer finds them before the class's methods.
    set_attribute(loader, resolve,
                  FunctionBuilder(globals, "resolve", resolve_impl)
                      .param("kind")
                      .param("value")
                      .param("implicit")
                      .closure(closure)
                      .build());
    // descend_resolver declares the two parameters it is called with; ascend_resolver declares
    // none.
    set_attribute(loader, descend,
                  FunctionBuilder(globals, "descend_resolver", nothing_impl)
                      .param("current_node")
                      .param("current_index")
                      .build());
    set_attribute(loader, ascend,
                  FunctionBuilder(globals, "ascend_resolver", nothing_impl).build());
}

} // namespace tavrin::yaml
