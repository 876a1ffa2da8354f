// ConfigNode.mock_cli: a template in which the user at the terminal picks every union's member.
#include "package/node/mock_cli.h"

#include "package/node/members.h"
#include "package/node/model_fields.h"

#include <algorithm>
#include <vector>

namespace tavrin::package::node {

using namespace rt;

namespace {

// The members of a union that matter here. Only node classes can be mocked in turn: None, scalars
// and generics are not offered, so Optional[Node] and mixed unions work instead of failing on
// get_title().
struct UnionMembers {
    py::list nodes;
    bool none = false;
};

UnionMembers union_members(Frame &f, py::handle annotation) {
    static const Name config_node_name("ConfigNode"), type_name("type"),
        issubclass_name("issubclass"), args("__args__");
    py::object config_node = f.global(config_node_name);
    py::object type = f.global(type_name);
    py::object issubclass = f.global(issubclass_name);
    UnionMembers members;
    for_each(attribute(annotation, args), [&](py::handle candidate) {
        if (candidate.is(py::type::of(py::none()))) {
            members.none = true;
        } else if (is_instance(candidate, type) &&
                   truthy(call(issubclass, candidate, config_node))) {
            members.nodes.append(candidate);
        }
    });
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

// The fields mock_cli is inside on this thread, while a PromptPaths asks for them; borrowed:
// each name is held by its class's field table while its field is being built.
struct FieldPath {
    int wanted = 0;
    std::vector<PyObject *> names;
};
FieldPath &field_path() {
    static thread_local FieldPath path;
    return path;
}

// One field of the path while its value is built.
class InField {
public:
    explicit InField(py::handle name) { field_path().names.push_back(name.ptr()); }
    ~InField() { field_path().names.pop_back(); }
    InField(const InField &) = delete;
    InField &operator=(const InField &) = delete;
};

// The question's title: the owner's title, or the field's dotted path where it is wanted.
py::object question_title(py::handle result) {
    const FieldPath &path = field_path();
    if (path.wanted == 0 || path.names.empty()) {
        return node_title(result);
    }
    py::list names;
    for (PyObject *name : path.names) {
        names.append(py::str(py::handle(name)));
    }
    return py::str(".").attr("join")(names);
}

py::object choose_member(Frame &f, py::handle result, const py::list &candidates) {
    static const Name get_title("get_title"), name("__name__"), user_select("UserSelect"),
        single_select("single_select");

    static const Keywords described{"title", "desc"};
    if (candidates.size() == 1) {
        return candidates[0];
    }
    py::list choices;
    for (py::handle candidate : candidates) {
        py::object label = call_method(candidate, get_title);
        choices.append(truthy(label) ? label : attribute(candidate, name));
    }
    py::object select =
        call(f.global(user_select), described, choices, question_title(result), node_doc(result));
    py::object index = call_method(select, single_select);
    return candidates[index];
}

py::object mock_cli_impl(Frame &f) {
    static const Name mock_with_blank("mock_with_blank"), mock_cli("mock_cli"),
        annotation("annotation"), config_node("ConfigNode");
    py::handle cls = f[0];
    ClassesInProgress building(cls);
    py::object result = call_method(cls, mock_with_blank);
    for_each_field(py::type::handle_of(result), [&](py::handle field_name, py::handle field_info) {
        py::object current = field_value(result, field_name);
        InField in_field(field_name);
        if (is_union_annotation(f.globals(), attribute(field_info, annotation))) {
            UnionMembers members = union_members(f, attribute(field_info, annotation));
            py::list &candidates = members.nodes;
            if (!candidates.empty()) {
                // Where the field may be None, an example that would only repeat a class being
                // built around it ends there instead.
                if (members.none && ClassesInProgress::all_in_progress(candidates)) {
                    set_attribute(result, field_name, py::none());
                    return;
                }
                py::object choice = choose_member(f, result, candidates);
                set_attribute(result, field_name, call_method(choice, mock_cli));
                return;
            }
        }
        if (is_instance(current, f.global(config_node))) {
            set_attribute(result, field_name, call_method(current, mock_cli));
        }
    });
    return result;
}

} // namespace

PromptPaths::PromptPaths() {
    ++field_path().wanted;
}

PromptPaths::~PromptPaths() {
    --field_path().wanted;
}

py::object mock_cli(const ModuleBody &m) {
    return method(m, "mock_cli", mock_cli_impl)
        .doc("Mock a model instance, when a field is Union type, let user select in cli.")
        .param("cls")
        .returns(py::str("ConfigNode"))
        .build();
}

} // namespace tavrin::package::node
