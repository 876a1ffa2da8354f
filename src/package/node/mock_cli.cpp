// ConfigNode.mock_cli: a template in which the user at the terminal picks every union's member.
#include "package/node/members.h"

#include <algorithm>
#include <vector>

namespace tavrin::package::node {

using namespace rt;

namespace {

bool is_union_field(Frame &f, py::handle annotation) {
    py::object origin = getattr_or(annotation, "__origin__", py::none());
    return origin.equal(f.global("Union"));
}

// The members of a union that matter here. Only node classes can be mocked in turn: None, scalars
// and generics are not offered, so Optional[Node] and mixed unions work instead of failing on
// get_title().
struct UnionMembers {
    py::list nodes;
    bool none = false;
};

UnionMembers union_members(Frame &f, py::handle annotation) {
    py::object config_node = f.global("ConfigNode");
    py::object type = f.global("type");
    py::object issubclass = f.global("issubclass");
    UnionMembers members;
    for (py::handle candidate : annotation.attr("__args__")) {
        if (candidate.is(py::type::of(py::none()))) {
            members.none = true;
        } else if (py::isinstance(candidate, type) && truthy(issubclass(candidate, config_node))) {
            members.nodes.append(candidate);
        }
    }
    return members;
}

// The classes whose mock_cli runs on this thread, outermost first. A union member among them
// would build its own class again inside itself, question after question, without end.
class ClassesInProgress {
public:
    explicit ClassesInProgress(py::handle cls) { path().push_back(cls.ptr()); }
    ~ClassesInProgress() { path().pop_back(); }
    ClassesInProgress(const ClassesInProgress &) = delete;
    ClassesInProgress &operator=(const ClassesInProgress &) = delete;

    static bool all_in_progress(const py::list &classes) {
        const std::vector<PyObject *> &building = path();
        for (py::handle cls : classes) {
            if (std::find(building.begin(), building.end(), cls.ptr()) == building.end()) {
                return false;
            }
        }
        return true;
    }

private:
    // Borrowed: each class is held by the call that put it here until that call takes it off.
    static std::vector<PyObject *> &path() {
        static thread_local std::vector<PyObject *> classes;
        return classes;
    }
};

py::object choose_member(Frame &f, py::handle result, const py::list &candidates) {
    if (candidates.size() == 1) {
        return candidates[0];
    }
    py::list choices;
    for (py::handle candidate : candidates) {
        py::object label = candidate.attr("get_title")();
        choices.append(py::bool_(label) ? label : candidate.attr("__name__"));
    }
    py::object user_select = f.global("UserSelect");
    py::object title = result.attr("title");
    py::object desc = result.attr("doc");
    py::object select = user_select(choices, "title"_a = title, "desc"_a = desc);
    py::object index = select.attr("single_select")();
    return candidates[index];
}

py::object mock_cli_impl(Frame &f) {
    ClassesInProgress building(f[0]);
    py::object result = f[0].attr("mock_with_blank")();
    py::object fields = py::type::of(result).attr("model_fields").attr("items")();
    for (py::handle item : fields) {
        py::object field_name = item[py::int_(0)];
        py::object field_info = item[py::int_(1)];
        py::object field_value = py::getattr(result, field_name);
        if (is_union_field(f, field_info.attr("annotation"))) {
            UnionMembers members = union_members(f, field_info.attr("annotation"));
            py::list &candidates = members.nodes;
            if (!candidates.empty()) {
                // Where the field may be None, an example that would only repeat a class being
                // built around it ends there instead.
                if (members.none && ClassesInProgress::all_in_progress(candidates)) {
                    py::setattr(result, field_name, py::none());
                    continue;
                }
                py::object choice = choose_member(f, result, candidates);
                py::setattr(result, field_name, choice.attr("mock_cli")());
                continue;
            }
        }
        if (py::isinstance(field_value, f.global("ConfigNode"))) {
            py::setattr(result, field_name, field_value.attr("mock_cli")());
        }
    }
    return result;
}

} // namespace

py::object mock_cli(const ModuleBody &m) {
    return method(m, "mock_cli", mock_cli_impl)
        .doc("Mock a model instance, when a field is Union type, let user select in cli.")
        .param("cls")
        .returns(py::str("ConfigNode"))
        .build();
}

} // namespace tavrin::package::node
