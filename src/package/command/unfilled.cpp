// The values a file leaves to be filled in: the placeholders templates write, and masked secrets.
#include "package/command/unfilled.h"

#include "package/node/file_data.h"
#include "package/node/yaml_read.h"
#include "package/utils_text.h"

#include <algorithm>
#include <unordered_set>

namespace tavrin::package::command {

using namespace rt;

namespace {

const char *const kMask = "**********"; // what pydantic dumps in place of a secret

// Where values that `unfilled` picks stand in dicts and lists, as errors() entries of their own.
template <class Unfilled> class UnfilledValues {
public:
    explicit UnfilledValues(Unfilled unfilled) : unfilled_(std::move(unfilled)) {}

    void look_into(py::handle value, const py::list &loc) {
        if (unfilled_(value)) {
            py::dict error;
            error["type"] = py::str("fill_in");
            error["loc"] = py::tuple(loc);
            error["msg"] = py::str("fill in this value");
            error["input"] = value;
            entries.append(std::move(error));
            return;
        }
        const bool mapping = py::isinstance<py::dict>(value);
        if (!mapping && !py::isinstance<py::list>(value)) {
            return;
        }
        // An alias may hold its own anchor: each container is entered once on a path.
        if (!on_path_.insert(value.ptr()).second) {
            return;
        }
        RecursionGuard guard(" while looking for values to fill in");
        if (mapping) {
            for (auto item : py::reinterpret_borrow<py::dict>(value)) {
                look_into(item.second, extended(loc, item.first));
            }
        } else {
            long index = 0;
            for (py::handle item : value) {
                look_into(item, extended(loc, py::int_(index++)));
            }
        }
        on_path_.erase(value.ptr());
    }

    py::list entries;

private:
    static py::list extended(const py::list &loc, py::handle name) {
        py::list longer;
        for (py::handle element : loc) {
            longer.append(element);
        }
        longer.append(name);
        return longer;
    }

    Unfilled unfilled_;
    std::unordered_set<PyObject *> on_path_; // the data keep every container alive meanwhile
};

template <class Unfilled> py::list unfilled_in(py::handle data, Unfilled unfilled) {
    UnfilledValues<Unfilled> values(std::move(unfilled));
    values.look_into(data, py::list());
    return std::move(values.entries);
}

// The placeholders that the file's data hold, or none when its text does not load.
py::list placeholders_in(const Frame &f, py::handle text) {
    py::object data;
    std::optional<py::error_already_set> failed =
        failure_of([&] { data = load_yaml(f.global("yaml"), text); });
    if (failed) {
        if (!failed->matches(PyExc_Exception)) {
            throw *failed;
        }
        return py::list(); // the load error is reported already
    }
    py::tuple placeholders = BlankPlaceholders::make();
    return unfilled_in(data, [&](py::handle value) {
        return py::isinstance<py::str>(value) && placeholders.contains(value);
    });
}

// The secrets of a configuration that hold the mask, as the dump's keys name them.
py::list masked_secrets_in(py::handle instance) {
    py::module_ pydantic = py::module_::import("pydantic");
    py::tuple secrets = py::make_tuple(pydantic.attr("SecretStr"), pydantic.attr("SecretBytes"));
    py::str mask(kMask);
    py::bytes mask_bytes(kMask);
    return unfilled_in(node::file_data(instance).dump, [&](py::handle value) {
        if (!is_instance(value, secrets)) {
            return false;
        }
        py::object secret = value.attr("get_secret_value")();
        return secret.equal(mask) || secret.equal(mask_bytes);
    });
}

bool is_placeholder_error(const Finding &finding, const py::tuple &placeholders) {
    if (finding.hint || finding.error.is_none()) {
        return false;
    }
    py::object input = finding.error.attr("get")("input");
    return py::isinstance<py::str>(input) && placeholders.contains(input);
}

} // namespace

void report_unfilled(const Frame &f, py::handle path, FileCheck &check) {
    py::object text = text_again(f, path);
    if (text.is_none()) {
        return;
    }
    py::list entries = placeholders_in(f, text);
    if (check.instance) {
        for (py::handle entry : masked_secrets_in(check.instance)) {
            entries.append(entry);
        }
    }
    if (py::len(entries) == 0) {
        return;
    }
    std::vector<Finding> unfilled = place_entries(f.global("yaml"), text, entries);
    std::stable_sort(unfilled.begin(), unfilled.end(), [](const Finding &a, const Finding &b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    // Each placeholder says once what it wants, rather than what its type refused.
    py::tuple placeholders = BlankPlaceholders::make();
    auto &findings = check.findings;
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [&](const Finding &finding) {
                                      return is_placeholder_error(finding, placeholders);
                                  }),
                   findings.end());
    findings.insert(findings.end(), unfilled.begin(), unfilled.end());
    check.instance = py::object();
}

} // namespace tavrin::package::command
