// tavrin.cli: Markdown printing and option selection on the terminal.
#include "package/bodies.h"
#include "runtime/runtime.h"

namespace tavrin::package {

using namespace rt;

namespace {

// Built once on first use and shared by every reader of `self.options` below, so each read looks
// up the same attribute name.
const Name &options_name() {
    static const Name name("options");
    return name;
}

// `format(value, "")` through the module global `format`, as the Python code reads it.
py::object formatted(Frame &f, py::handle value) {
    // Both names are made once and reused; passing `empty` as the spec makes `format(value, "")`,
    // which for a list or an exception gives the same text as str().
    static const Name format_name("format"), empty("");
    return call(f.global(format_name), value, empty);
}

// Logs the fallback's warning: the prefix, the options and the exception, each through
// format(x, ""); logger.warning is looked up before the text is built, as Python evaluates it.
void warn_selection_failure(Frame &f, py::handle self, const char *prefix,
                            py::error_already_set &e) {
    // The text is joined left to right: prefix, then options, then ", exception: ", then the
    // exception. For options ["a", "b"] and ValueError("x") that reads prefix + "['a', 'b'],
    // exception: x".
    static const Name logger("logger"), warning_name("warning"), exception_label(", exception: ");
    py::object warning = attribute(f.global(logger), warning_name);
    py::object options = formatted(f, attribute(self, options_name()));
    py::object what = formatted(f, e.value());
    call(warning, add(add(add(py::str(prefix), options), exception_label), what));
}

py::object print_md(Frame &f) {
    static const Name console_name("Console"), markdown_name("Markdown"), print("print");
    // f[0] is the `md` argument; each call makes a fresh Console and prints a Markdown object
    // built from the text.
    py::handle md = f[0];
    py::object console = call(f.global(console_name));
    py::object markdown = call(f.global(markdown_name), md);
    call_method(console, print, markdown);
    return py::none();
}

// Runs as the dataclass's `__post_init__`, so it follows the generated `__init__` on every
// construction. The prompts read `self.choices`, which is set only here.
py::object post_init(Frame &f) {
    static const Name desc("desc"), print_md_name("print_md"), enumerate("enumerate"),
        choice("Choice"), choices_name("choices");
    static const Keywords choice_options{"name", "data"};
    py::handle self = f[0];
    py::object text = attribute(self, desc);
    // With the default `desc` of "" nothing is printed.
    if (truthy(text)) {
        call(f.global(print_md_name), text);
    }
    py::list choices;
    // Each (index, option) pair becomes Choice(name=option, data=index). For ["a", "b"] that is
    // Choice(name="a", data=0) and Choice(name="b", data=1), so the prompts hand back indexes, not
    // option texts.
    for_each(call(f.global(enumerate), attribute(self, options_name())), [&](py::handle pair) {
        auto [index, option] = unpack_pair(pair);
        choices.append(call(f.global(choice), choice_options, option, index));
    });
    set_attribute(self, choices_name, choices);
    return py::none();
}

// `len(self.options)`, through the module global `len`.
py::object option_count(Frame &f, py::handle self) {
    static const Name len("len");
    return call(f.global(len), attribute(self, options_name()));
}

// The comparison runs on the Python value that `len` returned. It is true for zero or one option,
// and then no prompt is shown.
bool at_most_one_option(Frame &f, py::handle self) {
    return truthy(compare(option_count(f, self), py::int_(1), Py_LE));
}

py::object single_select(Frame &f) {
    static const Name list_prompt("ListPrompt"), title("title"), choices("choices"),
        prompt_name("prompt"), data("data"), random("random"), randint("randint");
    py::handle self = f[0];
    // Even an empty options list gives 0 here, without prompting.
    if (at_most_one_option(f, self)) {
        return py::int_(0);
    }
    py::object index;
    // Any exception raised by the prompt is captured instead of propagated; `index` is set only
    // when the prompt returns.
    std::optional<py::error_already_set> failed = failure_of([&] {
        py::object prompt =
            call(f.global(list_prompt), attribute(self, title), attribute(self, choices));
        index = attribute(call_method(prompt, prompt_name), data);
    });
    if (!failed) {
        return index;
    }
    // Only Exception subclasses take the random fallback; KeyboardInterrupt and SystemExit are
    // raised again unchanged.
    if (!failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    HandlingScope handling(*failed);
    warn_selection_failure(
        f, self, "Single selector loading error, system made random selection. Options: ", *failed);
    py::object pick = attribute(f.global(random), randint);
    // randint includes both ends, so the upper bound is len - 1. With 3 options the pick is 0, 1
    // or 2.
    py::object last = subtract(option_count(f, self), py::int_(1));
    return call(pick, py::int_(0), last);
}

py::object multiple_select(Frame &f) {
    static const Name checkbox_prompt("CheckboxPrompt"), title("title"), choices("choices"),
        prompt_name("prompt"), data("data"), required("required"), console("Console"),
        print_name("print"), text("Text"), random("random"), sample_name("sample"),
        randint("randint"), range("range");
    static const Keywords style{"style"};
    py::handle self = f[0];
    // With zero or one option the answer is [0], without a prompt.
    if (at_most_one_option(f, self)) {
        py::list only;
        only.append(0);
        return only;
    }
    py::list selected;
    std::optional<py::error_already_set> failed = failure_of([&] {
        // A new prompt is built on each pass, and `selected` is emptied each time, so picks from a
        // rejected round never carry over.
        while (true) {
            py::object prompt =
                call(f.global(checkbox_prompt), attribute(self, title), attribute(self, choices));
            selected = py::list();
            for_each(call_method(prompt, prompt_name),
                     [&](py::handle choice) { selected.append(attribute(choice, data)); });
            // The loop stops when `required` is false or something was picked. Otherwise it prints
            // the red retry notice and asks again.
            if (!truthy(attribute(self, required)) || !selected.empty()) {
                return;
            }
            py::object print = attribute(call(f.global(console)), print_name);
            call(print,
                 call(f.global(text), style,
                      py::str("[x] 您没有选择任何选项，请重试（按空格选择选项，按回车确认）"),
                      py::str("red")));
        }
    });
    if (!failed) {
        return selected;
    }
    if (!failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    HandlingScope handling(*failed);
    warn_selection_failure(
        f, self,
        "Multiple selector loading error, system made random selection. Options: ", *failed);
    // random.sample(range(0, n, 1), randint(1, n)) gives between 1 and n distinct indexes. With 4
    // options it might give [2, 0], and it is never empty, so `required` is met.
    py::object length = option_count(f, self);
    py::object sample = attribute(f.global(random), sample_name);
    py::object population = call(f.global(range), py::int_(0), length, py::int_(1));
    py::object count = call(attribute(f.global(random), randint), py::int_(1), length);
    return call(sample, population, count);
}

// `options` has no default and is annotated first, which keeps the dataclass valid. The
// constructor is UserSelect(options, title="", desc="", required=True).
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
    // `dataclass` is applied after the class exists; the `__init__` it generates is what calls
    // `__post_init__`.
    return m.get("dataclass")(cls);
}

} // namespace

// The methods look these names up as module globals when they are called, so every import here
// must have run before a UserSelect is used.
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

    // `__post_init__` reaches `print_md` through the module global set just above.
    m.at(20).set("UserSelect", make_user_select(m));
}

} // namespace tavrin::package
