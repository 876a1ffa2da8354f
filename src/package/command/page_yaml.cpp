// YAML text read for the `edit` page: data fit for JSON, or the reason it is not, as a 400 answer.
#include "package/command/page_yaml.h"

#include "package/command/shared.h"
#include "package/node/sendable.h"
#include "package/node/yaml_read.h"

#include <optional>
#include <vector>

namespace tavrin::package::command {

using namespace rt;

namespace {

constexpr const char *kMergeTag = "tag:yaml.org,2002:merge";
constexpr const char *kStrTag = "tag:yaml.org,2002:str";

// The JSON key that a key read from YAML becomes in the page's data.
py::object json_key(const Frame &f, py::handle constructor, py::handle key_node) {
    if (py::str(key_node.attr("tag")).equal(py::str(kStrTag))) {
        return key_node.attr("value");
    }
    py::dict one;
    one[constructor.attr("construct_object")(key_node)] = py::none();
    py::dict written = json_able(f, one);
    return py::reinterpret_borrow<py::object>(written.begin()->first);
}

// The first two keys of one mapping in the composed document that JSON writes as one, as the
// 400 answer's text; empty when there are none. Shared nodes (anchors) are looked at once.
py::object same_json_keys(const Frame &f, py::handle text) {
    py::object yaml = f.global("yaml");
    py::object root = yaml.attr("compose")(text, "Loader"_a = yaml.attr("SafeLoader"));
    py::object constructor = yaml.attr("SafeLoader")("");
    py::object mapping_node = yaml.attr("MappingNode"), sequence_node = yaml.attr("SequenceNode"),
               scalar_node = yaml.attr("ScalarNode");
    py::set seen;
    std::vector<py::object> pending{root};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        py::int_ id = f.global("id")(node);
        if (node.is_none() || seen.contains(id)) {
            continue;
        }
        seen.add(id);
        if (py::isinstance(node, sequence_node)) {
            for (py::handle item : node.attr("value")) {
                pending.push_back(py::reinterpret_borrow<py::object>(item));
            }
            continue;
        }
        if (!py::isinstance(node, mapping_node)) {
            continue;
        }
        py::dict first; // JSON key -> the key's node
        for (py::handle pair : node.attr("value")) {
            py::object key = pair[py::int_(0)], value = pair[py::int_(1)];
            pending.push_back(value);
            // Keys merged in (`<<`) give way to the mapping's own, as YAML means them to.
            if (!py::isinstance(key, scalar_node)) {
                pending.push_back(key);
                continue;
            }
            if (py::str(key.attr("tag")).equal(py::str(kMergeTag))) {
                continue;
            }
            py::object name = json_key(f, constructor, key);
            if (first.contains(name)) {
                py::object earlier = first[name].attr("start_mark");
                py::object later = key.attr("start_mark");
                return py::str(
                           "{}:{}: this key and the key on line {} are the same key {} in JSON, "
                           "which would keep only one of their values; rename one of them")
                    .format(later.attr("line").cast<long>() + 1,
                            later.attr("column").cast<long>() + 1,
                            earlier.attr("line").cast<long>() + 1,
                            f.global("json").attr("dumps")(name));
            }
            first[name] = key;
        }
    }
    return py::str("");
}

// `step()`'s result, or None with `reason` set to what stopped it, for the answer to say.
template <class Step> py::object reasoned(const Frame &f, py::object &reason, Step &&step) {
    py::object yaml = f.global("yaml");
    try {
        return step();
    } catch (py::error_already_set &e) {
        if (e.matches(yaml.attr("YAMLError"))) {
            reason = yaml_problem_text(yaml_problem(e.value()));
        } else if (e.matches(PyExc_RecursionError)) {
            reason = py::str("the YAML nests too deeply to be read");
        } else if (e.matches(PyExc_ValueError)) {
            // An integer of thousands of digits, or data that JSON cannot write.
            reason = py::str("the YAML cannot be read as data: {}").format(e.value());
        } else {
            throw;
        }
    }
    return py::none();
}

} // namespace

py::object http_error(const Frame &f, int status, py::handle detail) {
    return f.global("fastapi").attr("HTTPException")("status_code"_a = status, "detail"_a = detail);
}

py::object page_data(const Frame &f, py::handle text) {
    py::object reason = py::str("");
    // Nesting is judged on the data as read, before JSON's own limit would speak.
    py::object read = reasoned(f, reason, [&] { return load_yaml(f.global("yaml"), text); });
    if (!truthy(reason)) {
        reason = node::first_unsendable(read);
    }
    py::object data;
    if (!truthy(reason)) {
        data = reasoned(f, reason, [&] { return json_able(f, read); });
    }
    if (!truthy(reason)) {
        reason = node::first_unsendable(data);
    }
    if (!truthy(reason)) {
        reason = same_json_keys(f, text);
    }
    if (truthy(reason)) {
        raise_instance(http_error(f, 400, reason));
    }
    return data;
}

} // namespace tavrin::package::command
