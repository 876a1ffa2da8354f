// The values a file leaves to be filled in: the placeholders templates write, and masked secrets.
#include "package/command/unfilled.h"

#include "package/node/model_fields.h"
#include "package/utils_text.h"
#include "yaml/read.h"

#include <algorithm>
#include <unordered_set>

namespace tavrin::package::command {

using namespace rt;
using namespace yaml;

namespace {

const char *const kMask = "**********"; // what pydantic dumps in place of a secret

// An errors() entry for a value to fill in at `loc`.
py::dict fill_in_entry(const py::list &loc, py::handle value) {
    py::dict error;
    error["type"] = py::str("fill_in");
    error["loc"] = py::tuple(loc);
    error["msg"] = py::str("fill in this value");
    error["input"] = value;
    return error;
}

py::list extended(const py::list &loc, py::handle name) {
    py::list longer;
    for (py::handle element : loc) {
        longer.append(element);
    }
    longer.append(name);
    return longer;
}

// Where values that `unfilled` picks stand in dicts and lists, as errors() entries of their own.
template <class Unfilled> class UnfilledValues {
public:
    explicit UnfilledValues(Unfilled unfilled) : unfilled_(std::move(unfilled)) {}

    void look_into(py::handle value, const py::list &loc) {
        if (unfilled_(value)) {
            entries.append(fill_in_entry(loc, value));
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
    Unfilled unfilled_;
    std::unordered_set<PyObject *> on_path_; // the data keep every container alive meanwhile
};

template <class Unfilled> py::list unfilled_in(py::handle data, Unfilled unfilled) {
    UnfilledValues<Unfilled> values(std::move(unfilled));
    values.look_into(data, py::list());
    return std::move(values.entries);
}

// The file's data, or null when its text does not load (an error reported already).
py::object data_of(const Frame &f, py::handle text) {
    py::object data;
    std::optional<py::error_already_set> failed =
        failure_of([&] { data = load_yaml(f.global("yaml"), text); });
    if (failed && !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    return failed ? py::object() : data;
}

// Where the data of a file, valid or not, hold the mask for a field that `cls` declares as a
// secret: the declared types are followed along the data, every member of a union alike.
class MaskedSecrets {
public:
    MaskedSecrets() {
        py::module_ typing = py::module_::import("typing");
        get_origin_ = typing.attr("get_origin");
        get_args_ = typing.attr("get_args");
        annotated_ = typing.attr("Annotated");
        unions_ =
            py::make_tuple(typing.attr("Union"), py::module_::import("types").attr("UnionType"));
        py::module_ pydantic = py::module_::import("pydantic");
        secrets_ = py::make_tuple(pydantic.attr("SecretStr"), pydantic.attr("SecretBytes"));
        model_ = pydantic.attr("BaseModel");
        py::module_ abc = py::module_::import("collections.abc");
        mapping_ = abc.attr("Mapping");
        sequences_ = py::make_tuple(abc.attr("Sequence"), abc.attr("Set"));
        tuple_ = py::module_::import("builtins").attr("tuple");
    }

    void look_into(py::handle annotation, py::handle value, const py::list &loc) {
        RecursionGuard guard(" while looking for values to fill in");
        py::object origin = get_origin_(annotation);
        py::tuple args = get_args_(annotation);
        if (origin.is(annotated_)) {
            look_into(args[0], value, loc);
        } else if (unions_.contains(origin)) {
            for (py::handle member : args) {
                look_into(member, value, loc);
            }
        } else if (is_class(annotation)) {
            within_class(annotation, value, loc);
        } else if (is_class(origin)) {
            within_collection(origin, args, value, loc);
        }
    }

    py::list entries;

private:
    static bool is_class(py::handle annotation) { return py::isinstance<py::type>(annotation); }

    static bool derives(py::handle cls, py::handle bases) { return is_subclass(cls, bases); }

    void within_class(py::handle cls, py::handle value, const py::list &loc) {
        if (derives(cls, secrets_)) {
            if (py::isinstance<py::str>(value) && value.equal(py::str(kMask)) &&
                !seen_.contains(py::tuple(loc))) {
                seen_.add(py::tuple(loc));
                entries.append(fill_in_entry(loc, value));
            }
        } else if (derives(cls, model_) && py::isinstance<py::dict>(value)) {
            auto data = py::reinterpret_borrow<py::dict>(value);
            node::for_each_field(cls, [&](py::handle name, py::handle info) {
                // The key as the file may spell it: the alias, else the name.
                py::object alias = info.attr("alias");
                py::handle key = py::isinstance<py::str>(alias) && data.contains(alias)
                                     ? py::handle(alias)
                                     : name;
                if (data.contains(key)) {
                    look_into(info.attr("annotation"), data[key], extended(loc, key));
                }
            });
        }
    }

    void within_collection(py::handle origin, const py::tuple &args, py::handle value,
                           const py::list &loc) {
        if (derives(origin, mapping_) && py::len(args) == 2 && py::isinstance<py::dict>(value)) {
            for (auto item : py::reinterpret_borrow<py::dict>(value)) {
                look_into(args[1], item.second, extended(loc, item.first));
            }
        } else if (derives(origin, sequences_) && py::len(args) > 0 &&
                   py::isinstance<py::list>(value)) {
            // tuple[A, B] types each place; tuple[A, ...] and the others every item alike.
            const bool by_place =
                origin.is(tuple_) && !py::object(args[py::len(args) - 1]).is(py::ellipsis());
            long index = 0;
            for (py::handle item : value) {
                if (by_place && index >= static_cast<long>(py::len(args))) {
                    break;
                }
                look_into(args[by_place ? index : 0], item, extended(loc, py::int_(index)));
                ++index;
            }
        }
    }

    py::object get_origin_, get_args_, annotated_, model_, mapping_, tuple_;
    py::tuple unions_, secrets_, sequences_;
    py::set seen_; // a loc that two members of a union name is one value
};

bool is_placeholder_error(const Finding &finding, const py::tuple &placeholders) {
    if (finding.hint || finding.error.is_none()) {
        return false;
    }
    py::object input = finding.error.attr("get")("input");
    return py::isinstance<py::str>(input) && placeholders.contains(input);
}

} // namespace

void report_unfilled(const Frame &f, py::handle cls, py::handle path, FileCheck &check) {
    py::object text = text_again(f, path);
    py::object data = text.is_none() ? py::object() : data_of(f, text);
    if (!data) {
        return;
    }
    py::tuple placeholders = BlankPlaceholders::make();
    py::list entries = unfilled_in(data, [&](py::handle value) {
        return py::isinstance<py::str>(value) && placeholders.contains(value);
    });
    MaskedSecrets secrets;
    secrets.look_into(cls, data, py::list());
    for (py::handle entry : secrets.entries) {
        entries.append(entry);
    }
    if (py::len(entries) == 0) {
        return;
    }
    std::vector<Finding> unfilled = place_entries(f.global("yaml"), text, entries);
    std::stable_sort(unfilled.begin(), unfilled.end(), [](const Finding &a, const Finding &b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    // Each placeholder says once what it wants, rather than what its type refused.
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
