// Checking the YAML text the page's text view holds, as the file would be checked.
#include "package/command/text_check.h"

#include "package/command/page_yaml.h"
#include "package/command/shared.h"

#include <optional>
#include <utility>

namespace tavrin::package::command {

using namespace rt;

namespace {

// One problem of a typed text for the page: where it lies (0 when unknown), the loc of a model
// error (empty for YAML syntax) and the message; hints do not make the text invalid.
py::dict text_problem(const Finding &finding) {
    py::dict problem;
    problem["line"] = finding.line;
    problem["column"] = finding.column;
    problem["loc"] = finding.error.is_none() ? py::list() : py::list(finding.error["loc"]);
    problem["msg"] = finding.message;
    problem["hint"] = finding.hint;
    return problem;
}

// The reason the page's YAML reader gives, `line:col: message` or a message alone, as a finding.
Finding reason_finding(py::handle reason) {
    Finding finding;
    py::str text(reason);
    py::list parts = text.attr("split")(":", 2);
    if (py::len(parts) == 3 && truthy(parts[0].attr("isdigit")()) &&
        truthy(parts[1].attr("isdigit")())) {
        finding.line = py::int_(parts[0]).cast<long>();
        finding.column = py::int_(parts[1]).cast<long>();
        finding.message = py::str(parts[2]).attr("strip")();
    } else {
        finding.message = std::move(text);
    }
    return finding;
}

} // namespace

py::dict check_text(const Frame &f, py::handle cls, py::handle text) {
    py::object yaml = f.global("yaml");
    py::dict answer;
    py::list problems;
    answer["data"] = py::none();
    answer["problems"] = problems;
    answer["valid"] = false;
    py::object data;
    if (std::optional<py::error_already_set> failed =
            failure_of([&] { data = page_data(f, text); })) {
        if (!failed->matches(f.global("fastapi").attr("HTTPException"))) {
            throw *failed;
        }
        problems.append(text_problem(reason_finding(failed->value().attr("detail"))));
        return answer;
    }
    answer["data"] = data;
    py::object errors;
    if (std::optional<py::error_already_set> failed =
            failure_of([&] { cls.attr("model_validate")(data); })) {
        if (!failed->matches(f.global("ValidationError"))) {
            throw *failed;
        }
        errors = failed->value().attr("errors")();
    }
    bool valid = true;
    if (errors) {
        for (const Finding &finding : place_errors(yaml, text, errors)) {
            valid = valid && finding.hint;
            problems.append(text_problem(finding));
        }
    }
    answer["valid"] = valid;
    return answer;
}

} // namespace tavrin::package::command
