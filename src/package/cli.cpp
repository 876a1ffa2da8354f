// tavrin.cli: Markdown printing and option selection on the terminal.
#include "package/bodies.h"
#include "runtime/runtime.h"

namespace tavrin::package {

using namespace rt;

namespace {

// Logs the fallback's warning: the prefix, the options and the exception, each through
// format(x, ""); logger.warning is looked up before the text is built, as Python evaluates it.
void warn_selection_failure(Frame &f, py::handle self, const char *prefix,
                            py::error_already_set &e) {
    py::object warning = f.global("logger").attr("warning");
    py::object options = f.global("format")(self.attr("options"), "");
    py::object what = f.global("format")(e.value(), "");
    warning(py::str(prefix) + options + py::str(", exception: ") + what);
}

py::object print_md(Frame &f) {
    py::handle md = f[0];
    py::object console = f.global("Console")();
    py::object markdown = f.global("Markdown")(md);
    console.attr("print")(markdown);
    return py::none();
}

py::object post_init(Frame &f) {
    py::handle self = f[0];
    if (truthy(self.attr("desc"))) {
        f.global("print_md")(self.attr("desc"));
    }
    py::list choices;
    py::object pairs = f.global("enumerate")(self.attr("options"));
    for (py::handle pair : pairs) {
        auto [index, option] = unpack_pair(pair);
        choices.append(f.global("Choice")("name"_a = option, "data"_a = index));
    }
    self.attr("choices") = choices;
    return py::none();
}

bool at_most_one_option(Frame &f, py::handle self) {
    return f.global("len")(self.attr("options")) <= py::int_(1);
}

py::object single_select(Frame &f) {
    py::handle self = f[0];
    if (at_most_one_option(f, self)) {
        return py::int_(0);
    }
    try {
        py::object prompt = f.global("ListPrompt")(self.attr("title"), self.attr("choices"));
        return prompt.attr("prompt")().attr("data");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) {
            throw;
        }
        HandlingScope handling(e);
        warn_selection_failure(
            f, self, "Single selector loading error, system made random selection. Options: ", e);
        py::object randint = f.global("random").attr("randint");
        py::object last = f.global("len")(self.attr("options")) - py::int_(1);
        return randint(0, last);
    }
}

py::object multiple_select(Frame &f) {
    py::handle self = f[0];
    if (at_most_one_option(f, self)) {
        py::list only;
        only.append(0);
        return only;
    }
    try {
        while (true) {
            py::object prompt =
                f.global("CheckboxPrompt")(self.attr("title"), self.attr("choices"));
            py::list selected;
            for (py::handle choice : prompt.attr("prompt")()) {
                selected.append(choice.attr("data"));
            }
            if (truthy(self.attr("required")) && selected.empty()) {
                py::object print = f.global("Console")().attr("print");
                print(
                    f.global("Text")("[x] 您没有选择任何选项，请重试（按空格选择选项，按回车确认）",
                                     "style"_a = "red"));
                continue;
            }
            return selected;
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) {
            throw;
        }
        HandlingScope handling(e);
        warn_selection_failure(
            f, self, "Multiple selector loading error, system made random selection. Options: ", e);
        py::object length = f.global("len")(self.attr("options"));
        py::object sample = f.global("random").attr("sample");
        py::object population = f.global("range")(0, length, 1);
        py::object count = f.global("random").attr("randint")(1, length);
        return sample(population, count);
    }
}

py::object make_user_select(ModuleBody &m) {
    py::object post_init_fn = m.def("__post_init__", post_init)
                                  .qualname("UserSelect.__post_init__")
                                  .param("self")
                                  .build();
    py::object single_select_fn = m.def("single_select", single_select)
                                      .qualname("UserSelect.single_select")
                                      .doc("Return the index of the selected option.")
                                      .param("self")
                                      .returns(m.get("int"))
                                      .build();
    py::object multiple_select_fn = m.def("multiple_select", multiple_select)
                                        .qualname("UserSelect.multiple_select")
                                        .doc("Return the indexes of the selected options.")
                                        .param("self")
                                        .returns(m.get("List")[m.get("int")])
                                        .build();
    py::object cls = make_class(m.ns(), "UserSelect", py::tuple(), [&](py::object &ns) {
        py::dict annotations;
        ns["__annotations__"] = annotations;
        ns["__doc__"] = "A class to help user select from a list of options.";
        annotations["options"] = m.get("List")[m.get("str")];
        annotations["title"] = m.get("str");
        ns["title"] = "";
        annotations["desc"] = m.get("str");
        ns["desc"] = "";
        annotations["required"] = m.get("bool");
        ns["required"] = true;
        ns["__post_init__"] = post_init_fn;
        ns["single_select"] = single_select_fn;
        ns["multiple_select"] = multiple_select_fn;
    });
    return m.get("dataclass")(cls);
}

} // namespace

void cli_body(ModuleBody &m) {
    m.at(1).import("random");
    m.at(2).from_import("dataclasses", {"dataclass"});
    m.at(3).from_import("typing", {"List"});
    m.at(5).from_import("loguru", {"logger"});
    m.at(6).from_import("noneprompt", {"CheckboxPrompt", "ListPrompt", "Choice"});
    m.at(7).from_import("rich.console", {"Console"});
    m.at(8).from_import("rich.markdown", {"Markdown"});
    m.at(9).from_import("rich.text", {"Text"});

    m.at(12).set("print_md", m.def("print_md", print_md)
                                 .doc("Print Markdown text to console.")
                                 .param("md", m.get("str"))
                                 .build());

    m.at(20).set("UserSelect", make_user_select(m));
}

} // namespace tavrin::package
