"""ConfigNode.model_dump_yaml and model_dump_mock_yaml: plain and commented YAML of an instance."""

import inspect
import json
import re
import typing
from typing import Dict, List, Optional, Union

import pytest
import yaml
from pydantic import Field, create_model

import tavrin.node
from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode
from node_docstrings import NODE_DOCSTRINGS
from yaml_models import Bucket, Disk, Port, Server
from yaml_reference import reference_dump


def writer(data, indent=2):
    return yaml.safe_dump(
        data, indent=indent, sort_keys=False, allow_unicode=True, default_flow_style=False
    )


# ---- the models of the worked example -------------------------------------------------------


class Name(ConfigLeaf):
    """The name."""

    model_config = {"title": "Name"}
    root: str


class App(ConfigNode):
    """Application configuration."""

    name: Name
    server: Server


def demo_app():
    return App(name=Name("demo"), server=Server(port=Port(8080)))


WORKED_EXAMPLE = (
    "# Application configuration.\n"
    "\n"
    "# Name\n"
    "# The name.\n"
    "name: demo\n"
    "\n"
    "# Server\n"
    "# Server settings.\n"
    "server:\n"
    "\n"
    "  # Port\n"
    "  # Listening port.\n"
    "  port: 8080"
)


class Storage(ConfigNode):
    backend: Union[Disk, Bucket] = Field(discriminator="kind")


class Plain(ConfigNode):
    """Only scalars."""

    name: str = "x"
    count: int = 3
    tags: List[str] = ["a", "b"]


# ---- interface ------------------------------------------------------------------------------


def test_model_dump_yaml_signature():
    fn = ConfigNode.model_dump_yaml
    assert fn.__qualname__ == "ConfigNode.model_dump_yaml"
    assert fn.__module__ == "tavrin.node"
    params = inspect.signature(fn).parameters
    assert list(params) == [
        "self", "comment", "indent", "include", "exclude", "by_alias", "exclude_unset",
        "exclude_defaults", "exclude_none", "round_trip", "warnings",
    ]
    assert all(p.kind is p.KEYWORD_ONLY for name, p in params.items() if name != "self")
    assert fn.__kwdefaults__ == {
        "comment": False, "indent": 2, "include": None, "exclude": None, "by_alias": False,
        "exclude_unset": False, "exclude_defaults": False, "exclude_none": False,
        "round_trip": False, "warnings": True,
    }
    assert fn.__defaults__ is None
    ann = fn.__annotations__
    assert ann["include"] == typing.List[str] and ann["exclude"] == typing.List[str]
    assert ann["comment"] is bool and ann["indent"] is int and ann["return"] is str


def test_model_dump_mock_yaml_signature():
    fn = ConfigNode.__dict__["model_dump_mock_yaml"]
    assert isinstance(fn, classmethod)
    fn = fn.__func__
    assert fn.__qualname__ == "ConfigNode.model_dump_mock_yaml"
    assert fn.__kwdefaults__ == {
        "comment": True, "indent": 2, "by_alias": False, "exclude_unset": False,
        "exclude_defaults": False, "exclude_none": False, "round_trip": False, "warnings": True,
    }
    assert list(inspect.signature(fn).parameters)[0] == "cls"
    assert fn.__annotations__["return"] is str


@pytest.mark.parametrize(
    "fn", [ConfigNode.model_dump_yaml, ConfigNode.model_dump_mock_yaml], ids=lambda fn: fn.__name__
)
def test_docstrings(fn):
    assert fn.__doc__ == NODE_DOCSTRINGS[fn.__name__]


# ---- without comments -----------------------------------------------------------------------


def test_plain_dump_is_the_writers_output():
    class Mixed(ConfigNode):
        title_text: str = "配置中心"
        server: Server = Server(port=Port(1))
        ratio: Optional[float] = None
        flags: Dict[str, bool] = {"b": True, "a": False}

    node = Mixed()
    text = node.model_dump_yaml()
    assert text == writer(json.loads(node.model_dump_json()))
    assert "配置中心" in text and "\\u" not in text
    assert text.splitlines()[0].startswith("title_text:")
    assert list(yaml.safe_load(text)["flags"]) == ["b", "a"]
    assert "#" not in text and "\n\n" not in text and text.endswith("\n")


def test_dump_options_reach_model_dump_json():
    class Opts(ConfigNode):
        keep: int = 1
        drop: int = 2
        nothing: Optional[int] = None
        aliased: int = Field(default=3, alias="Aliased")

    node = Opts(Aliased=3)
    assert yaml.safe_load(node.model_dump_yaml(include={"keep"})) == {"keep": 1}
    assert "drop" not in yaml.safe_load(node.model_dump_yaml(exclude={"drop"}))
    assert "nothing" not in yaml.safe_load(node.model_dump_yaml(exclude_none=True))
    assert yaml.safe_load(node.model_dump_yaml(exclude_defaults=True)) == {}
    assert "Aliased" in yaml.safe_load(node.model_dump_yaml(by_alias=True))
    assert node.model_dump_yaml(indent=4) == writer(json.loads(node.model_dump_json()), indent=4)


class Bounds(ConfigNode):
    low: float = 0.0
    high: Optional[float] = None
    unset: Optional[float] = None
    steps: List[Optional[float]] = []
    named: Dict[str, float] = {}
    server: Server = Server(port=Port(1))


NON_FINITE = Bounds(low=float("-inf"), high=float("nan"), steps=[None, float("inf"), 2.5],
                    named={"n": float("nan"), "i": float("inf")})


def same_with_nan(a, b):
    """== on dumped data, where a NaN equals a NaN in the same place."""
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same_with_nan(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(map(same_with_nan, a, b))
    return a == b


@pytest.mark.parametrize("comment", [False, True])
def test_non_finite_floats_read_back_as_themselves(tmp_path, comment):
    text = NON_FINITE.model_dump_yaml(comment=comment)
    assert "low: -.inf" in text and "high: .nan" in text and "\n- .inf\n" in text
    # A None stays null; only what JSON could not hold is put back.
    assert "unset: null" in text and "\n- null\n" in text
    path = tmp_path / "bounds.yaml"
    path.write_text(text, encoding="utf-8")
    again = Bounds.model_validate_yaml(path)
    assert same_with_nan(again.model_dump(), NON_FINITE.model_dump())
    if not comment:
        assert text == writer(NON_FINITE.model_dump(mode="json"))


def test_non_finite_floats_keep_the_dump_options():
    assert yaml.safe_load(NON_FINITE.model_dump_yaml(include={"low"})) == {"low": float("-inf")}
    assert "unset" not in yaml.safe_load(NON_FINITE.model_dump_yaml(exclude_none=True))


def test_writer_and_parser_are_looked_up_at_call_time(monkeypatch):
    calls = []

    class Recorder:
        @staticmethod
        def safe_dump(data, **kwargs):
            calls.append(kwargs)
            return "x: 1\n"

    monkeypatch.setattr(tavrin.node, "yaml", Recorder)
    assert Plain().model_dump_yaml(indent=3) == "x: 1\n"
    assert calls == [
        {"indent": 3, "sort_keys": False, "allow_unicode": True, "default_flow_style": False}
    ]
    monkeypatch.delattr(tavrin.node, "json")
    with pytest.raises(NameError, match="'json'"):
        Plain().model_dump_yaml()


# ---- with comments --------------------------------------------------------------------------


def test_worked_example_byte_for_byte():
    assert demo_app().model_dump_yaml(comment=True, indent=2) == WORKED_EXAMPLE


def test_worked_example_matches_the_literal_steps():
    assert reference_dump(demo_app()) == WORKED_EXAMPLE


def test_discriminated_union_comment_sits_above_the_discriminator():
    text = Storage(backend=Disk()).model_dump_yaml(comment=True)
    assert text == "backend:\n\n  # Disk\n  kind: disk\n\n  path: /srv"


def test_defaults_no_comments_and_no_header_for_empty_doc():
    class NoDoc(ConfigNode):
        server: Server = Server(port=Port(1))

    assert NoDoc().model_dump_yaml() == "server:\n  port: 1\n"
    text = NoDoc().model_dump_yaml(comment=True)
    assert text.startswith("# Server\n") and not text.startswith("\n")


def test_no_field_comment_keeps_the_doubled_line_breaks():
    assert Plain().model_dump_yaml(comment=True) == (
        "# Only scalars.\n\nname: x\n\ncount: 3\n\ntags:\n\n- a\n\n- b\n\n"
    )


def test_commented_text_is_stripped_and_has_no_runs_of_empty_lines():
    text = demo_app().model_dump_yaml(comment=True)
    assert text == text.strip() and "\n\n\n" not in text


def test_indent_none_is_the_writers_default_for_the_comments_too():
    assert demo_app().model_dump_yaml(indent=None) == "name: demo\nserver:\n  port: 8080\n"
    assert demo_app().model_dump_yaml(comment=True, indent=None) == WORKED_EXAMPLE
    assert Plain().model_dump_yaml(comment=True, indent=None).startswith("# Only scalars.")


def test_alias_keys_get_no_comment():
    class Aliased(ConfigNode):
        server: Server = Field(default=Server(port=Port(1)), alias="srv")

    text = Aliased().model_dump_yaml(comment=True, by_alias=True)
    assert "srv:" in text and "# Server\n" not in text
    assert "  # Port\n  port: 1" not in text  # its parent key is not found either


def test_indent_width_applies_to_the_writer_and_the_comments():
    text = demo_app().model_dump_yaml(comment=True, indent=4)
    assert "server:\n\n    # Port\n    # Listening port.\n    port: 8080" in text


def test_own_add_comment_override_is_used_with_keywords():
    seen = {}

    class Custom(App):
        """Custom."""

        def _add_comment_in_yaml(self, yaml_text, intent, base_traces=None):
            seen.update(yaml_text=yaml_text, intent=intent, base_traces=base_traces)
            return "# custom\n\n\n\n" + yaml_text

    text = Custom(name=Name("n"), server=Server(port=Port(1))).model_dump_yaml(
        comment=True, indent=3
    )
    assert seen["intent"] == 3 and seen["base_traces"] is None
    assert seen["yaml_text"] == "# Custom.\n\nname: n\n\nserver:\n\n   port: 1\n\n"
    assert text == "# custom\n\n# Custom.\n\nname: n\n\nserver:\n\n   port: 1\n\n"


def test_reduction_uses_the_module_re(monkeypatch):
    calls = []

    class FakeRe:
        @staticmethod
        def sub(pattern, repl, text):
            calls.append((pattern, repl))
            return re.sub(pattern, repl, text)

    monkeypatch.setattr(tavrin.node, "re", FakeRe)
    assert demo_app().model_dump_yaml(comment=True) == WORKED_EXAMPLE
    assert calls and set(calls) == {("\\n\\n\\n+", "\n\n")}


# ---- what the literal steps get wrong, mended -------------------------------------------------


@pytest.mark.parametrize(
    "text",
    ["C:\\temp", "\\d+ digits", "\\g<0> and \\1", "trailing \\", "\\n is not a line break"],
)
def test_backslashes_in_titles_and_docs_are_inserted_literally(text):
    class Odd(ConfigNode):
        x: int = 1

    Odd.__doc__ = text
    Odd.model_config["title"] = text

    class Holder(ConfigNode):
        odd: Odd = Odd()
        inner: Server = Server(port=Port(1))

    Server_ = create_model("Server_", __base__=ConfigNode, __doc__=text, odd=(Odd, Odd()))

    class Deep(ConfigNode):
        s: Server_ = Server_()

    out = Holder().model_dump_yaml(comment=True)
    assert f"# {text}\n# {text}\nodd:\n" in out
    out = Deep().model_dump_yaml(comment=True)
    assert f"s:\n\n  # {text}\n  # {text}\n  odd:" in out
    assert yaml.safe_load(out) == {"s": {"odd": {"x": 1}}}


class Inner(ConfigNode):
    """Inner doc."""

    model_config = {"title": "Inner"}
    port: int = 1


class Near(ConfigNode):
    model_config = {"title": "Near"}
    inner: Inner = Inner()


def test_parent_key_must_be_whole_and_at_the_top():
    class Names(ConfigNode):
        myserver: Near = Near()
        server: Near = Near()

    text = Names().model_dump_yaml(comment=True)
    assert text == (
        "# Near\nmyserver:\n\n  # Inner\n  # Inner doc.\n  inner:\n\n    port: 1\n\n"
        "# Near\nserver:\n\n  # Inner\n  # Inner doc.\n  inner:\n\n    port: 1"
    )


def test_child_key_is_looked_for_only_in_its_parents_block():
    class Other(ConfigNode):
        inner: Dict[str, int] = {"port": 5}

    class Tree(ConfigNode):
        first: Near = Near()
        second: Other = Other()

    # "inner" is excluded below "first": the comment must not move to second.inner.
    text = Tree().model_dump_yaml(comment=True, exclude={"first": {"inner"}})
    assert "# Inner" not in text
    assert yaml.safe_load(text) == {"first": {}, "second": {"inner": {"port": 5}}}


def test_keys_inside_values_and_deeper_mappings_are_not_taken():
    class Tricky(ConfigNode):
        note: str = "x\n  inner: 1\ninner: 2"
        extra: Dict[str, Dict[str, int]] = {"inner": {"inner": 1}}
        inner: Inner = Inner()

    class Top(ConfigNode):
        near: Tricky = Tricky()

    node = Top()
    text = node.model_dump_yaml(comment=True)
    assert text.count("# Inner\n") == 1
    assert "  # Inner\n  # Inner doc.\n  inner:\n\n    port: 1" in text
    assert Top.model_validate(yaml.safe_load(text)) == node


def test_keys_are_not_regular_expressions():
    Dotted = create_model("Dotted", __base__=ConfigNode, **{"a.b": (Inner, Inner()), "axb": (int, 1)})
    text = Dotted().model_dump_yaml(comment=True)
    assert text == "# Inner\n# Inner doc.\na.b:\n\n  port: 1\n\naxb: 1"


def test_quoted_keys_are_matched_as_the_yaml_reads_them():
    Quoted = create_model("Quoted", __base__=ConfigNode, on=(Inner, Inner()))
    text = Quoted().model_dump_yaml(comment=True)
    assert text == "# Inner\n# Inner doc.\n'on':\n\n  port: 1"


@pytest.mark.parametrize(
    "doc, header",
    [
        ("One line.", "# One line.\n\n"),
        ("  Spaced  ", "#   Spaced  \n\n"),
        ("Title\n\n    Body line.\n    Second line.\n    ", "# Title\n# \n# Body line.\n# Second line.\n\n"),
        ("\n    Indented docstring.\n    ", "# Indented docstring.\n\n"),
    ],
)
def test_header_lines_are_all_comments(doc, header):
    class Doc(ConfigNode):
        a: int = 1
        b: str = "x"

    Doc.__doc__ = doc
    text = Doc().model_dump_yaml(comment=True)
    assert text == header + "a: 1\n\nb: x\n\n"
    assert yaml.safe_load(text) == {"a": 1, "b": "x"}


def test_blank_multi_line_doc_gives_no_header():
    class Doc(ConfigNode):
        a: int = 1

    Doc.__doc__ = "\n   \n"
    assert Doc().model_dump_yaml(comment=True) == "a: 1\n\n"


LONG = "word " * 40 + "end"
MULTI_LINE_VALUES = [
    LONG,
    "word " * 40,  # trailing space: single-quoted and folded
    "a\n\n\nb",
    "\n\nx\n\n",
    "tab\there " * 12,  # double-quoted, folded with escapes
    "  lead\ntrail  ",
    "line\\with\\backslashes\n" * 3,
    "中文 " * 40,
]


@pytest.mark.parametrize("value", MULTI_LINE_VALUES)
def test_multi_line_values_read_back_unchanged(value):
    class Values(ConfigNode):
        """Values."""

        text: str
        inner: Inner = Inner()
        items: List[str]

    class Outer(ConfigNode):
        values: Values

    node = Outer(values=Values(text=value, items=[value, value]))
    plain = node.model_dump_yaml()
    assert plain.count("\n") > 2  # the writer really spread it over lines
    text = node.model_dump_yaml(comment=True)
    assert Outer.model_validate(yaml.safe_load(text)) == node
    assert "  # Inner\n  # Inner doc.\n  inner:" in text


def test_multi_line_value_lines_are_left_as_written():
    class Values(ConfigNode):
        text: str = "a\n\n\n\nb"
        inner: Inner = Inner()

    text = Values().model_dump_yaml(comment=True)
    assert text == "text: 'a\n\n\n\n\n  b'\n\n# Inner\n# Inner doc.\ninner:\n\n  port: 1"


def test_top_level_scalar_root_keeps_its_document_end():
    class Text(ConfigLeaf):
        """A leaf."""

        root: str

    for value in ["short", LONG, "a\n\nb"]:
        text = Text(value).model_dump_yaml(comment=True)
        assert text.startswith("# A leaf.\n\n")
        assert yaml.safe_load(text) == value


def test_root_model_at_top_holding_a_node():
    class Wrapped(ConfigLeaf):
        """Wrapped."""

        root: Near

    text = Wrapped(Near()).model_dump_yaml(comment=True)
    assert text == (
        "# Wrapped.\n\n# Near\n\n# Inner\n# Inner doc.\ninner:\n\n  port: 1"
    )
    assert Wrapped.model_validate(yaml.safe_load(text)) == Wrapped(Near())

    class Empty(ConfigNode):
        model_config = {"title": "Empty"}

    class WrappedEmpty(ConfigLeaf):
        root: Empty

    assert WrappedEmpty(Empty()).model_dump_yaml(comment=True) == "# Empty\n\n{}"


def test_long_keys_written_as_complex_keys_get_their_comments():
    name = "k" * 130
    Long = create_model("Long", __base__=ConfigNode, **{name: (Near, Near()), "after": (Inner, Inner())})
    node = Long()
    text = node.model_dump_yaml(comment=True)
    assert text == (
        f"# Near\n? {name}\n\n:\n\n  # Inner\n  # Inner doc.\n  inner:\n\n    port: 1\n\n"
        "# Inner\n# Inner doc.\nafter:\n\n  port: 1"
    )
    assert Long.model_validate(yaml.safe_load(text)) == node


# ---- model_dump_mock_yaml ---------------------------------------------------------------------


def test_mock_yaml_dumps_what_mock_returns(monkeypatch):
    calls = []

    def fake_mock(cls):
        calls.append(cls)
        return demo_app()

    monkeypatch.setattr(App, "mock", classmethod(fake_mock))
    assert App.model_dump_mock_yaml() == WORKED_EXAMPLE
    assert App.model_dump_mock_yaml(comment=False) == "name: demo\nserver:\n  port: 8080\n"
    assert calls == [App, App]


def test_mock_yaml_hands_the_options_on(monkeypatch):
    seen = []

    class Recording(App):
        def model_dump_yaml(self, **kwargs):
            seen.append(kwargs)
            return "done"

    monkeypatch.setattr(
        Recording, "mock", classmethod(lambda cls: Recording(name=Name("n"), server=Server(port=Port(1))))
    )
    assert Recording.model_dump_mock_yaml(indent=4, by_alias=True, warnings=False) == "done"
    assert seen == [{
        "comment": True, "indent": 4, "by_alias": True, "exclude_unset": False,
        "exclude_defaults": False, "exclude_none": False, "round_trip": False, "warnings": False,
    }]


def test_mock_failure_propagates(monkeypatch):
    def failing(cls):
        raise LookupError("no example")

    monkeypatch.setattr(App, "mock", classmethod(failing))
    with pytest.raises(LookupError, match="no example"):
        App.model_dump_mock_yaml()


def test_mock_yaml_of_a_generated_example_reads_back(monkeypatch, tmp_path):
    made = []
    original = App.mock.__func__

    def recording_mock(cls):
        made.append(original(cls))
        return made[-1]

    monkeypatch.setattr(App, "mock", classmethod(recording_mock))
    for attempt in range(5):
        text = App.model_dump_mock_yaml()
        assert "# Server\n# Server settings.\nserver:\n\n  # Port\n  # Listening port.\n  port:" in text
        path = tmp_path / f"example{attempt}.yaml"
        path.write_text(text, encoding="utf-8")
        assert App.model_validate_yaml(path) == made[-1]
