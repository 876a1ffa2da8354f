"""tavrin.cli: Markdown printing and the UserSelect selection prompts.

The prompt classes, the console and the logger are replaced in the module
namespace, as an application can do; the functions must pick the replacements
up at call time. The real terminal is driven in test_cli_terminal.py.
"""

import dataclasses
import inspect
import random
import types
import typing
from dataclasses import dataclass
from typing import List

import loguru
import noneprompt
import pytest
import rich.console
import rich.markdown
import rich.text

import tavrin
import tavrin.cli as cli

SINGLE_PREFIX = "Single selector loading error, system made random selection. Options: "
MULTIPLE_PREFIX = "Multiple selector loading error, system made random selection. Options: "
RETRY_TEXT = "[x] 您没有选择任何选项，请重试（按空格选择选项，按回车确认）"


# --------------------------------------------------------------------------
# What the same module written in Python would define: the introspection
# of the native objects must match it.


def ref_print_md(md: str):
    """Print Markdown text to console."""


@dataclass
class RefUserSelect:
    """A class to help user select from a list of options."""

    options: List[str]
    title: str = ""
    desc: str = ""
    required: bool = True

    def __post_init__(self):
        pass

    def single_select(self) -> int:
        """Return the index of the selected option."""

    def multiple_select(self) -> List[int]:
        """Return the indexes of the selected options."""


# --------------------------------------------------------------------------
# Fakes installed in the module namespace.


@pytest.fixture
def consoles(monkeypatch):
    """Replaces Console; returns the list of consoles made, each recording its prints."""
    made = []

    class FakeConsole:
        def __init__(self, *args, **kwargs):
            self.args, self.kwargs, self.printed = args, kwargs, []
            made.append(self)

        def print(self, *args, **kwargs):
            self.printed.append((args, kwargs))
            return "a value print_md must not return"

    monkeypatch.setattr(cli, "Console", FakeConsole)
    return made


@pytest.fixture
def markdowns(monkeypatch):
    made = []

    class FakeMarkdown:
        def __init__(self, *args, **kwargs):
            self.args, self.kwargs = args, kwargs
            made.append(self)

    monkeypatch.setattr(cli, "Markdown", FakeMarkdown)
    return made


@pytest.fixture
def warnings_logged(monkeypatch):
    logged = []
    fake = types.SimpleNamespace(warning=lambda *a, **k: logged.append((a, k)))
    monkeypatch.setattr(cli, "logger", fake)
    return logged


@pytest.fixture
def prompts(monkeypatch):
    """Replaces ListPrompt and CheckboxPrompt by prompts that play `script.answers` in turn.

    An answer is an exception to raise from prompt(), or a function of the
    prompt's choices that gives what prompt() returns. Nothing is asserted
    inside the fakes: an AssertionError there would be caught by the fallback.
    """
    script = types.SimpleNamespace(answers=[], created=[], prompt_args=[])

    class FakePrompt:
        def __init__(self, *args, **kwargs):
            script.created.append((type(self).__name__, args, kwargs))
            self.choices = args[1] if len(args) > 1 else None

        def prompt(self, *args, **kwargs):
            script.prompt_args.append((args, kwargs))
            answer = script.answers.pop(0)
            if isinstance(answer, BaseException):
                raise answer
            return answer(self.choices)

    monkeypatch.setattr(cli, "ListPrompt", type("ListPrompt", (FakePrompt,), {}))
    monkeypatch.setattr(cli, "CheckboxPrompt", type("CheckboxPrompt", (FakePrompt,), {}))
    return script


@pytest.fixture
def no_prompt(monkeypatch):
    """Prompt classes that must not be touched at all."""
    created = []

    def refuse(*args, **kwargs):
        created.append(args)
        raise RuntimeError("no prompt expected")

    monkeypatch.setattr(cli, "ListPrompt", refuse)
    monkeypatch.setattr(cli, "CheckboxPrompt", refuse)
    return created


def pick(*indexes):
    return lambda choices: [choices[i] for i in indexes]


# --------------------------------------------------------------------------
# The module namespace


def test_module_binds_its_names_in_order_to_the_real_objects():
    public = [name for name in vars(cli) if not name.startswith("__")]
    assert public == [
        "random", "dataclass", "List", "logger", "CheckboxPrompt", "ListPrompt", "Choice",
        "Console", "Markdown", "Text", "print_md", "UserSelect",
    ]  # fmt: skip
    assert cli.random is random
    assert cli.dataclass is dataclasses.dataclass
    assert cli.List is typing.List
    assert cli.logger is loguru.logger
    assert (cli.CheckboxPrompt, cli.ListPrompt, cli.Choice) == (
        noneprompt.CheckboxPrompt, noneprompt.ListPrompt, noneprompt.Choice,
    )  # fmt: skip
    assert cli.Console is rich.console.Console
    assert cli.Markdown is rich.markdown.Markdown
    assert cli.Text is rich.text.Text
    assert cli.__doc__ is None and not hasattr(cli, "__all__")
    assert tavrin.print_md is cli.print_md and tavrin.UserSelect is cli.UserSelect


# --------------------------------------------------------------------------
# print_md


def test_print_md_introspects_like_the_python_function():
    f = cli.print_md
    assert inspect.signature(f) == inspect.signature(ref_print_md)
    assert f.__annotations__ == {"md": str} and f.__annotations__["md"] is str
    assert (f.__name__, f.__qualname__, f.__module__) == ("print_md", "print_md", "tavrin.cli")
    assert f.__doc__ == "Print Markdown text to console."
    assert f.__defaults__ is None and f.__kwdefaults__ is None


def test_print_md_builds_one_console_and_one_markdown_per_call(consoles, markdowns):
    assert cli.print_md("# Title") is None
    assert cli.print_md("*second*") is None

    assert [(c.args, c.kwargs) for c in consoles] == [((), {}), ((), {})]
    assert consoles[0] is not consoles[1]
    assert [(m.args, m.kwargs) for m in markdowns] == [(("# Title",), {}), (("*second*",), {})]
    assert consoles[0].printed == [((markdowns[0],), {})]
    assert consoles[1].printed == [((markdowns[1],), {})]


def test_print_md_renders_through_rich(capsys):
    cli.print_md("# Heading\n\nsome **bold** text and `code`")
    out = capsys.readouterr().out
    assert "Heading" in out and "bold" in out and "code" in out
    assert "**" not in out and "#" not in out and "`" not in out


def test_print_md_lets_rich_errors_through_and_prints_nothing(consoles, monkeypatch):
    def broken_markdown(md):
        raise ValueError("cannot parse")

    monkeypatch.setattr(cli, "Markdown", broken_markdown)
    with pytest.raises(ValueError, match="cannot parse"):
        cli.print_md("x")
    assert len(consoles) == 1 and consoles[0].printed == []


def test_print_md_rejects_bad_arguments_as_a_python_function_would():
    with pytest.raises(TypeError) as native:
        cli.print_md()
    with pytest.raises(TypeError) as python:
        ref_print_md()
    assert str(native.value) == str(python.value).replace("ref_print_md", "print_md")
    with pytest.raises(TypeError, match="unexpected keyword argument 'text'"):
        cli.print_md(text="x")


# --------------------------------------------------------------------------
# The UserSelect class


def test_user_select_is_the_data_class_the_python_definition_gives():
    cls = cli.UserSelect
    assert dataclasses.is_dataclass(cls) and cls.__bases__ == (object,)
    assert inspect.signature(cls) == inspect.signature(RefUserSelect)
    assert list(cls.__annotations__.items()) == list(RefUserSelect.__annotations__.items())
    assert [(f.name, f.type, f.default) for f in dataclasses.fields(cls)] == [
        (f.name, f.type, f.default) for f in dataclasses.fields(RefUserSelect)
    ]
    assert cls.__doc__ == "A class to help user select from a list of options."
    assert cls.__module__ == "tavrin.cli" and cls.__qualname__ == "UserSelect"
    assert cls.__hash__ is None
    assert cls.__match_args__ == ("options", "title", "desc", "required")
    assert (cls.title, cls.desc, cls.required) == ("", "", True)
    assert "options" not in cls.__dict__


@pytest.mark.parametrize("name", ["__post_init__", "single_select", "multiple_select"])
def test_methods_introspect_like_the_python_methods(name):
    native, python = getattr(cli.UserSelect, name), getattr(RefUserSelect, name)
    assert inspect.signature(native) == inspect.signature(python)
    assert native.__annotations__ == python.__annotations__
    assert native.__doc__ == python.__doc__
    assert native.__name__ == name and native.__qualname__ == f"UserSelect.{name}"
    assert native.__module__ == "tavrin.cli"
    bound = getattr(cli.UserSelect(["a"]), name)
    assert inspect.signature(bound) == inspect.signature(getattr(RefUserSelect(["a"]), name))


def test_repr_and_equality_leave_choices_out():
    first = cli.UserSelect(["a", "b"], "Pick", required=False)
    second = cli.UserSelect(options=["a", "b"], title="Pick", desc="", required=False)
    assert repr(first) == "UserSelect(options=['a', 'b'], title='Pick', desc='', required=False)"
    assert first == second and first.choices is not second.choices
    assert first != cli.UserSelect(["a", "b"], "Pick")
    with pytest.raises(TypeError, match="unhashable"):
        hash(first)


def test_choices_carry_each_option_and_its_index():
    option = object()
    select = cli.UserSelect(["a", option])
    assert select.choices == [noneprompt.Choice(name="a", data=0), noneprompt.Choice(name=option, data=1)]
    assert all(type(c) is noneprompt.Choice for c in select.choices)
    assert select.choices[1].name is option


def test_choice_and_enumerate_are_looked_up_when_an_instance_is_made(monkeypatch):
    monkeypatch.setattr(cli, "Choice", lambda **kw: kw)
    monkeypatch.setattr(cli, "enumerate", lambda xs: zip("xy", xs), raising=False)
    assert cli.UserSelect(["a", "b"]).choices == [
        {"name": "a", "data": "x"},
        {"name": "b", "data": "y"},
    ]


@pytest.mark.parametrize(
    "make_pair", [lambda: 1, lambda: "x", lambda: (0, "a", 1), lambda: iter("abc"), lambda: {}]
)
def test_pairs_that_do_not_unpack_fail_as_in_python(monkeypatch, make_pair):
    with pytest.raises(Exception) as python:
        for index, option in [make_pair()]:
            pass
    monkeypatch.setattr(cli, "enumerate", lambda xs: [make_pair()], raising=False)
    with pytest.raises(type(python.value)) as native:
        cli.UserSelect(["a"])
    assert str(native.value) == str(python.value)


@pytest.mark.parametrize(
    "desc, printed", [("", []), ("**Read** me", ["**Read** me"]), ("  ", ["  "])]
)
def test_desc_is_printed_once_when_the_instance_is_made(monkeypatch, prompts, desc, printed):
    shown = []
    monkeypatch.setattr(cli, "print_md", shown.append)
    select = cli.UserSelect(["a", "b"], "Pick", desc)
    assert shown == printed
    prompts.answers = [lambda cs: cs[1], pick(1)]
    select.single_select()
    select.multiple_select()
    assert shown == printed


@pytest.mark.parametrize("options", [3, None, [1, 2].__len__])
def test_construction_errors_propagate(options):
    with pytest.raises(TypeError, match="not iterable"):
        cli.UserSelect(options)


def test_print_md_errors_abort_construction(monkeypatch):
    def broken(md):
        raise OSError("no terminal")

    monkeypatch.setattr(cli, "print_md", broken)
    with pytest.raises(OSError, match="no terminal"):
        cli.UserSelect(["a", "b"], desc="text")


# --------------------------------------------------------------------------
# single_select and multiple_select


@pytest.mark.parametrize("options", [[], ["only"]])
def test_at_most_one_option_needs_no_prompt(no_prompt, warnings_logged, options):
    select = cli.UserSelect(options)
    assert select.single_select() == 0
    first, second = select.multiple_select(), select.multiple_select()
    assert first == [0] and second == [0] and first is not second
    assert no_prompt == [] and warnings_logged == []


def test_length_is_read_afresh_but_choices_are_not_rebuilt(no_prompt):
    select = cli.UserSelect(["a", "b", "c"])
    choices = select.choices
    select.options = ["a"]
    assert select.single_select() == 0 and select.multiple_select() == [0]
    assert select.choices is choices and len(choices) == 3


def test_len_is_looked_up_in_the_module(monkeypatch, no_prompt):
    monkeypatch.setattr(cli, "len", lambda xs: 1, raising=False)
    select = cli.UserSelect(["a", "b", "c"])
    assert select.single_select() == 0 and select.multiple_select() == [0]


def test_single_select_returns_the_data_of_the_picked_choice(prompts, warnings_logged):
    select = cli.UserSelect(["a", "b", "c"], "Which one?")
    prompts.answers = [lambda cs: cs[2], lambda cs: cs[0]]
    assert select.single_select() == 2
    assert select.single_select() == 0
    assert prompts.created == [("ListPrompt", ("Which one?", select.choices), {})] * 2
    assert prompts.created[0][1][1] is select.choices
    assert prompts.prompt_args == [((), {})] * 2
    assert warnings_logged == []


def test_multiple_select_returns_the_data_in_prompt_order(prompts, warnings_logged):
    select = cli.UserSelect(["a", "b", "c"], "Which ones?")
    prompts.answers = [pick(2, 0), lambda cs: iter((cs[1],))]
    assert select.multiple_select() == [2, 0]
    assert select.multiple_select() == [1]
    assert prompts.created == [("CheckboxPrompt", ("Which ones?", select.choices), {})] * 2
    assert prompts.prompt_args == [((), {})] * 2
    assert warnings_logged == []


def test_empty_selection_is_refused_with_a_red_message_when_required(prompts, consoles):
    select = cli.UserSelect(["a", "b"])
    prompts.answers = [pick(), pick(), pick(1)]
    assert select.multiple_select() == [1]
    assert len(prompts.created) == 3
    assert [(c.args, c.kwargs) for c in consoles] == [((), {}), ((), {})]
    for console in consoles:
        [((message,), kwargs)] = console.printed
        assert kwargs == {}
        assert type(message) is rich.text.Text
        assert message.plain == RETRY_TEXT and message.style == "red"


def test_red_message_is_printed_literally(prompts, capsys):
    prompts.answers = [pick(), pick(0)]
    assert cli.UserSelect(["a", "b"]).multiple_select() == [0]
    assert RETRY_TEXT in capsys.readouterr().out


@pytest.mark.parametrize("required", [False, 0, ""])
def test_empty_selection_is_returned_when_not_required(prompts, consoles, required):
    prompts.answers = [pick()]
    assert cli.UserSelect(["a", "b"], required=required).multiple_select() == []
    assert consoles == [] and len(prompts.created) == 1


@pytest.mark.parametrize(
    "options, error",
    [
        (["a", "b", "c"], ValueError("prompt broke")),
        ([1, "two", None], RuntimeError()),
        (["x", "y"], noneprompt.CancelledError("No answer selected!")),
    ],
)
def test_single_select_falls_back_to_a_random_index(prompts, warnings_logged, options, error):
    prompts.answers = [error]
    select = cli.UserSelect(options)
    random.seed(41)
    result = select.single_select()
    random.seed(41)
    assert result == random.randint(0, len(options) - 1)
    assert warnings_logged == [((f"{SINGLE_PREFIX}{options}, exception: {error}",), {})]


@pytest.mark.parametrize("seed", range(6))
def test_multiple_select_falls_back_to_random_distinct_indexes(prompts, warnings_logged, seed):
    options = ["a", "b", "c", "d", "e"]
    error = ValueError("checkbox broke")
    prompts.answers = [error]
    select = cli.UserSelect(options)
    random.seed(seed)
    result = select.multiple_select()
    random.seed(seed)
    assert result == random.sample(range(0, 5, 1), random.randint(1, 5))
    assert 1 <= len(result) == len(set(result)) and set(result) <= set(range(5))
    assert warnings_logged == [((f"{MULTIPLE_PREFIX}{options}, exception: {error}",), {})]


def test_message_parts_go_through_format_with_an_empty_spec(prompts, warnings_logged, monkeypatch):
    monkeypatch.setattr(
        cli, "format", lambda v, spec: f"<{type(v).__name__}|{spec!r}>", raising=False
    )
    prompts.answers = [KeyError("k"), KeyError("k")]
    select = cli.UserSelect(["a", "b"])
    select.single_select()
    select.multiple_select()
    assert [args for args, _ in warnings_logged] == [
        (f"{SINGLE_PREFIX}<list|''>, exception: <KeyError|''>",),
        (f"{MULTIPLE_PREFIX}<list|''>, exception: <KeyError|''>",),
    ]


def test_fallback_warns_through_the_real_loguru_logger(prompts):
    records = []
    sink = loguru.logger.add(lambda m: records.append(m.record), level="DEBUG")
    try:
        prompts.answers = [ValueError("boom")]
        cli.UserSelect(["a", "b"]).single_select()
    finally:
        loguru.logger.remove(sink)
    assert [(r["level"].name, r["message"]) for r in records] == [
        ("WARNING", f"{SINGLE_PREFIX}['a', 'b'], exception: boom")
    ]


def test_fallback_uses_the_random_module_bound_in_the_module(prompts, warnings_logged, monkeypatch):
    calls = []
    fake_random = types.SimpleNamespace(
        randint=lambda a, b: calls.append(("randint", a, b)) or b,
        sample=lambda population, k: calls.append(("sample", population, k)) or ["drawn"],
    )
    monkeypatch.setattr(cli, "random", fake_random)
    prompts.answers = [ValueError(), ValueError()]
    select = cli.UserSelect(["a", "b", "c"])
    assert select.single_select() == 2
    assert select.multiple_select() == ["drawn"]
    assert calls == [("randint", 0, 2), ("randint", 1, 3), ("sample", range(0, 3, 1), 3)]


@pytest.mark.parametrize(
    "method, failing_step",
    [
        ("single_select", "constructor"),
        ("single_select", "data"),
        ("multiple_select", "constructor"),
        ("multiple_select", "iteration"),
        ("multiple_select", "console"),
    ],
)
def test_every_failing_prompt_step_is_caught(monkeypatch, prompts, warnings_logged, method, failing_step):
    select = cli.UserSelect(["a", "b"])
    if failing_step == "constructor":
        def broken(*args):
            raise OSError("not a terminal")

        monkeypatch.setattr(cli, "ListPrompt", broken)
        monkeypatch.setattr(cli, "CheckboxPrompt", broken)
    elif failing_step == "data":
        prompts.answers = [lambda cs: object()]
    elif failing_step == "iteration":
        prompts.answers = [lambda cs: 42]
    else:
        def broken_console():
            raise OSError("console broke")

        monkeypatch.setattr(cli, "Console", broken_console)
        prompts.answers = [pick()]
    result = getattr(select, method)()
    assert result in (0, 1) if method == "single_select" else set(result) <= {0, 1}
    assert len(warnings_logged) == 1


@pytest.mark.parametrize("method", ["single_select", "multiple_select"])
@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(2), GeneratorExit()])
def test_base_exceptions_pass_through(prompts, warnings_logged, method, error):
    prompts.answers = [error]
    with pytest.raises(type(error)) as raised:
        getattr(cli.UserSelect(["a", "b"]), method)()
    assert raised.value is error
    assert warnings_logged == []


@pytest.mark.parametrize("method", ["single_select", "multiple_select"])
def test_errors_in_the_fallback_propagate_chained_to_the_prompt_error(prompts, monkeypatch, method):
    def broken_warning(message):
        raise RuntimeError("log sink down")

    monkeypatch.setattr(cli, "logger", types.SimpleNamespace(warning=broken_warning))
    prompt_error = ValueError("prompt broke")
    prompts.answers = [prompt_error]
    with pytest.raises(RuntimeError, match="log sink down") as raised:
        getattr(cli.UserSelect(["a", "b"]), method)()
    assert raised.value.__context__ is prompt_error
    assert raised.value.__cause__ is None


def test_exception_is_being_handled_while_the_warning_is_logged(prompts, monkeypatch):
    import sys

    seen = []
    monkeypatch.setattr(
        cli, "logger", types.SimpleNamespace(warning=lambda m: seen.append(sys.exc_info()[1]))
    )
    prompt_error = ValueError("prompt broke")
    prompts.answers = [prompt_error]
    cli.UserSelect(["a", "b"]).single_select()
    assert seen == [prompt_error]
    assert sys.exc_info() == (None, None, None)


# --------------------------------------------------------------------------
# Names deleted from the module namespace


def _failing_prompt(select):
    def broken(*args):
        raise ValueError("prompt broke")

    cli.ListPrompt = cli.CheckboxPrompt = broken
    return select


@pytest.mark.parametrize(
    "name, action",
    [
        ("Console", lambda: cli.print_md("x")),
        ("Markdown", lambda: cli.print_md("x")),
        ("print_md", lambda: cli.UserSelect(["a"], desc="shown")),
        ("Choice", lambda: cli.UserSelect(["a"])),
        ("logger", lambda: _failing_prompt(cli.UserSelect(["a", "b"])).single_select()),
        ("random", lambda: _failing_prompt(cli.UserSelect(["a", "b"])).multiple_select()),
    ],
)
def test_deleted_name_raises_name_error_at_the_call(monkeypatch, name, action):
    monkeypatch.setattr(cli, "ListPrompt", cli.ListPrompt)
    monkeypatch.setattr(cli, "CheckboxPrompt", cli.CheckboxPrompt)
    monkeypatch.setattr(cli, "logger", types.SimpleNamespace(warning=lambda m: None))
    monkeypatch.delattr(cli, name)
    with pytest.raises(NameError) as raised:
        action()
    assert str(raised.value) == f"name '{name}' is not defined"
    assert raised.value.name == name


@pytest.mark.parametrize(
    "name, method, answers",
    [
        ("ListPrompt", "single_select", []),
        ("CheckboxPrompt", "multiple_select", []),
        ("Text", "multiple_select", [pick()]),
        ("Console", "multiple_select", [pick()]),
    ],
)
def test_deleted_name_inside_the_prompt_step_is_a_caught_error(
    monkeypatch, prompts, warnings_logged, name, method, answers
):
    prompts.answers = answers
    select = cli.UserSelect(["a", "b"])
    monkeypatch.delattr(cli, name)
    getattr(select, method)()
    [((message,), _)] = warnings_logged
    assert message.endswith(f"['a', 'b'], exception: name '{name}' is not defined")
