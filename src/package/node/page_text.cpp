// YAML text the page sends: read as data fit for JSON, or checked against a model, with where
// it fails; and the endpoints that answer the page with it.
#include "package/node/page_text.h"

#include "package/node/error_places.h"
#include "package/node/sendable.h"
#include "package/node/unknown_keys.h"
#include "runtime/text.h"
#include "yaml/document.h"
#include "yaml/read.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

// `pattern.format(*args)`, through the call layer.
template <class... Args> py::str formatted(const char *pattern, const Args &...args) {
    static const Name format("format");
    return call_method(py::str(pattern), format, args...);
}

long number(py::handle obj, const Name &name) {
    return attribute(obj, name).cast<long>();
}

// The JSON key that a key read from YAML as `key` becomes in the page's data.
py::object json_key(const Frame &f, const py::object &key) {
    if (is_exact_str(key)) {
        return key;
    }
    py::dict one;
    one[key] = py::none();
    py::dict written = json_able(f, one);
    return py::reinterpret_borrow<py::object>(written.begin()->first);
}

// The first two keys of one mapping of the document that JSON writes as one, as the 400
// answer's text; empty when there are none. Each node is looked at once, shared or not.
py::object same_json_keys(const Frame &f, const YamlDocument &doc) {
    static const Name json_name("json"), dumps("dumps");
    for (int id = 0; id < doc.node_count(); ++id) {
        if (doc.node(id).kind != YamlNode::Kind::Mapping) {
            continue;
        }
        const std::vector<YamlChild> &children = doc.children(id);
        py::dict first; // JSON key -> where the key stands
        for (size_t i = 0; i + 1 < children.size(); i += 2) {
            const YamlChild &key = children[i];
            // Keys merged in (`<<`) give way to the mapping's own, as YAML means them to;
            // keys that are collections are never JSON keys.
            const YamlNode &node = doc.node(key.node);
            if (node.merge || node.kind != YamlNode::Kind::Scalar) {
                continue;
            }
            py::object name = json_key(f, doc.construct(key.node));
            if (first.contains(name)) {
                const auto earlier = first[name].cast<Py_ssize_t>();
                return formatted(
                    "{}:{}: this key and the key on line {} are the same key {} in JSON, which "
                    "would keep only one of their values; rename one of them",
                    py::int_(doc.line_number(key.start)), py::int_(doc.column_of(key.start) + 1),
                    py::int_(doc.line_number(earlier)),
                    call(attribute(f.global(json_name), dumps), name));
            }
            first[name] = py::int_(key.start);
        }
    }
    return py::str("");
}

// `step()`'s result, or None with `reason` set to what stopped it, for the answer to say.
template <class Step>
py::object reasoned(const Frame &f, py::handle text, py::object &reason, Step &&step) {
    static const Name yaml_name("yaml"), yaml_error("YAMLError");
    py::object result = py::none();
    std::optional<py::error_already_set> failed = failure_of([&] { result = step(); });
    if (!failed) {
        return result;
    }
    if (failed->matches(attribute(f.global(yaml_name), yaml_error))) {
        reason = yaml_problem_text(yaml_problem(failed->value(), text));
    } else if (failed->matches(PyExc_RecursionError)) {
        reason = py::str("the YAML nests too deeply to be read");
    } else if (failed->matches(PyExc_ValueError)) {
        // An integer of thousands of digits, or data that JSON cannot write.
        reason = formatted("the YAML cannot be read as data: {}", failed->value());
    } else {
        throw std::move(*failed);
    }
    return py::none();
}

// One problem of a typed text for the page: where it lies (0 when unknown), the loc of a model
// error (empty for YAML syntax) and the message; hints do not make the text invalid.
py::dict text_problem(const Finding &finding) {
    py::dict problem;
    problem["line"] = finding.line;
    problem["column"] = finding.column;
    problem["loc"] =
        finding.error.is_none() ? py::list() : py::list(item(finding.error, py::str("loc")));
    problem["msg"] = finding.message;
    // A warning does not make the text invalid either: the page shows it as a hint, so marked.
    problem["hint"] = finding.hint || finding.warning;
    problem["warning"] = finding.warning;
    return problem;
}

// The reason page_data gives, `line:col: message` or a message alone, as a finding.
Finding reason_finding(py::handle reason) {
    static const Name split("split"), isdigit("isdigit"), strip("strip");
    Finding finding;
    py::str text(reason);
    py::list parts = call_method(text, split, py::str(":"), py::int_(2));
    if (py::len(parts) == 3 && truthy(call_method(parts[0], isdigit)) &&
        truthy(call_method(parts[1], isdigit))) {
        finding.line = py::int_(parts[0]).cast<long>();
        finding.column = py::int_(parts[1]).cast<long>();
        finding.message = call_method(parts[2], strip);
    } else {
        finding.message = std::move(text);
    }
    return finding;
}

// A text past `most_chars` is not read at all.
void refuse_long_text(const Frame &f, py::handle text, py::handle most_chars) {
    if (most_chars.is_none() || !py::isinstance<py::str>(text)) {
        return;
    }
    const auto most = most_chars.cast<Py_ssize_t>();
    if (static_cast<Py_ssize_t>(py::len(text)) > most) {
        raise_instance(
            http_error(f, 413,
                       formatted("the text is {} characters long, more than the {} this page reads",
                                 py::int_(py::len(text)), most_chars)));
    }
}

// parse_yaml(yaml): YAML text the user typed or opened, as data, or where its syntax fails.
// closure: (most_chars,)
py::object parse_yaml_impl(Frame &f) {
    py::str text = f.str_argument(0);
    refuse_long_text(f, text, f.closure(0));
    py::dict answer;
    answer["data"] = page_data(f, text);
    return answer;
}

// check_yaml(yaml): the text view's live check. closure: (cls, most_chars)
py::object check_yaml_impl(Frame &f) {
    py::str text = f.str_argument(0);
    refuse_long_text(f, text, f.closure(1));
    return check_text(f, f.closure(0), text);
}

// The one parameter both take: `yaml: str = Body(..., embed=True)`, a fresh marker each.
FunctionBuilder yaml_text_endpoint(const Frame &f, const char *qualname_prefix, const char *name,
                                   Impl impl) {
    static const Name fastapi("fastapi"), body("Body"), str("str"), dict("dict");
    static const Keywords embedded{"embed"};
    py::object marker =
        call(attribute(f.global(fastapi), body), embedded, py::ellipsis(), py::bool_(true));
    return FunctionBuilder(f.globals(), name, impl)
        .qualname(std::string(qualname_prefix) + name)
        .param("yaml", f.global(str), marker)
        .returns(f.global(dict));
}

} // namespace

py::object http_error(const Frame &f, int status, py::handle detail) {
    static const Name fastapi("fastapi"), http_exception("HTTPException");
    static const Keywords fields{"status_code", "detail"};
    return call(attribute(f.global(fastapi), http_exception), fields, py::int_(status), detail);
}

YamlProblem yaml_problem(py::handle error, py::handle text) {
    static const Name problem_mark("problem_mark"), problem_name("problem"),
        context_name("context"), line("line"), column("column"), split("split"), join("join"),
        position_name("position"), splitlines("splitlines");
    YamlProblem problem;
    py::object position = attribute_or(error, position_name, py::none());
    if (text && is_str(text) && is_exact_int(position)) {
        // The reader's own words, without the place it names by position.
        const auto at = std::min(position.cast<Py_ssize_t>(), text_length(text));
        problem.line = 1;
        Py_ssize_t start = 0;
        TextView chars(text);
        for (Py_ssize_t i = 0; i < at; ++i) {
            const Py_UCS4 c = chars[i];
            const bool crlf = c == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n';
            if (!crlf && (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029)) {
                ++problem.line;
                start = i + 1;
            }
        }
        problem.column = static_cast<long>(at - start) + 1;
        problem.message = py::str(item(call_method(str_of(error), splitlines), py::int_(0)));
        return problem;
    }
    py::object mark = attribute_or(error, problem_mark, py::none());
    py::object what = attribute_or(error, problem_name, py::none());
    if (!mark.is_none() && truthy(what)) {
        problem.line = number(mark, line) + 1;
        problem.column = number(mark, column) + 1;
        py::object context = attribute_or(error, context_name, py::none());
        problem.message =
            truthy(context) ? formatted("{} ({})", what, context) : py::str(str_of(what));
        return problem;
    }
    problem.message = call_method(py::str(" "), join, call_method(str_of(error), split));
    return problem;
}

py::str yaml_problem_text(const YamlProblem &problem) {
    if (problem.line > 0) {
        return formatted("{}:{}: {}", py::int_(problem.line), py::int_(problem.column),
                         problem.message);
    }
    return problem.message;
}

py::object json_able(const rt::Frame &f, py::handle data) {
    static const Name import("__import__"), to_jsonable_python("to_jsonable_python");
    static const Keywords modes{"bytes_mode", "inf_nan_mode"};
    py::object pydantic_core = call(f.global(import), py::str("pydantic_core"));
    return call(attribute(pydantic_core, to_jsonable_python), modes, data, py::str("base64"),
                py::str("constants"));
}

py::object page_data(const Frame &f, py::handle text) {
    static const Name yaml("yaml");
    py::object reason = py::str("");
    // The data and its JSON form are new objects by the hundred thousand, which the collector
    // would scan again and again.
    CollectorPause pause;
    // One reading by the C reader serves the data and the keys: the page's text is a request's,
    // and the Python reader would take seconds over a large one.
    std::unique_ptr<YamlDocument> doc;
    // Nesting is judged on the data as read, before JSON's own limit would speak.
    py::object read = reasoned(f, text, reason, [&] {
        doc = std::make_unique<YamlDocument>(
            f.global(yaml), py::reinterpret_borrow<py::object>(text), YamlDocument::Nodes::Native);
        return doc->empty() ? py::object(py::none()) : doc->construct(doc->root());
    });
    if (!truthy(reason)) {
        reason = first_unsendable(read);
    }
    py::object data;
    if (!truthy(reason)) {
        data = reasoned(f, text, reason, [&] { return json_able(f, read); });
    }
    if (!truthy(reason)) {
        reason = first_unsendable(data);
    }
    if (!truthy(reason)) {
        reason = same_json_keys(f, *doc);
    }
    if (truthy(reason)) {
        raise_instance(http_error(f, 400, reason));
    }
    return data;
}

py::dict check_text(const Frame &f, py::handle cls, py::handle text) {
    static const Name yaml("yaml"), fastapi("fastapi"), http_exception("HTTPException"),
        detail("detail"), model_validate("model_validate"), validation_error("ValidationError"),
        errors_name("errors");
    py::dict answer;
    py::list problems;
    answer["data"] = py::none();
    answer["problems"] = problems;
    answer["valid"] = false;
    py::object data;
    if (std::optional<py::error_already_set> failed =
            failure_of([&] { data = page_data(f, text); })) {
        if (!failed->matches(attribute(f.global(fastapi), http_exception))) {
            throw std::move(*failed);
        }
        problems.append(text_problem(reason_finding(attribute(failed->value(), detail))));
        return answer;
    }
    answer["data"] = data;
    py::object errors;
    py::object instance;
    if (std::optional<py::error_already_set> failed =
            failure_of([&] { instance = call_method(cls, model_validate, data); })) {
        if (!failed->matches(f.global(validation_error))) {
            throw std::move(*failed);
        }
        errors = call_method(failed->value(), errors_name);
    }
    bool valid = true;
    std::vector<Finding> findings;
    if (errors) {
        findings = place_errors(f.global(yaml), text, errors);
    }
    py::list unknown = instance ? unknown_keys(instance, data) : py::list();
    std::vector<Finding> warnings = place_warnings(f.global(yaml), text, unknown, findings);
    findings.insert(findings.end(), warnings.begin(), warnings.end());
    for (const Finding &finding : findings) {
        valid = valid && (finding.hint || finding.warning);
        problems.append(text_problem(finding));
    }
    answer["valid"] = valid;
    return answer;
}

py::object parse_yaml_endpoint(const Frame &f, const char *qualname_prefix, const char *name,
                               py::handle most_chars) {
    return yaml_text_endpoint(f, qualname_prefix, name, parse_yaml_impl)
        .doc("提交yaml文本，若能读取，则返回其数据，否则返回读取失败的位置与原因")
        .closure(py::make_tuple(most_chars))
        .build();
}

py::object check_yaml_endpoint(const Frame &f, const char *qualname_prefix, const char *name,
                               py::handle cls, py::handle most_chars) {
    return yaml_text_endpoint(f, qualname_prefix, name, check_yaml_impl)
        .doc("提交yaml文本，按模型校验，返回其数据及各问题所在的行列")
        .closure(py::make_tuple(cls, most_chars))
        .build();
}

} // namespace tavrin::package::node
