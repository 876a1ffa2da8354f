"""The plain dump is written natively, and its text is PyYAML's: `yaml.safe_dump(data,
sort_keys=False, allow_unicode=True, default_flow_style=False, indent=N)`, or the same with
allow_unicode=False where the text holds a line break PyYAML's reader would fold. Data the native
writer leaves to PyYAML (other types, shared containers, a SafeDumper an application extended, a
replaced `yaml` module) get PyYAML's own text and errors.

The data reach the dump through the module global `json` of tavrin.node, replaced for the call,
so that any Python value, keys of every kind included, goes through model_dump_yaml's own path.
"""

import contextlib
import datetime
import math
import types
from typing import Any, Dict, List, Optional

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tavrin.node
from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode

from realistic_models import CIPipeline, LoggingConfig

SETTINGS = settings(max_examples=200, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
FOLDED_BREAKS = ("\x85", "\u2028", "\u2029")


class Zero(ConfigLeaf):
    root: int = 0


def pyyaml_text(data, indent, dumper=yaml.SafeDumper):
    """PyYAML's text of the plain dump, escaping everything where a break would fold."""
    options = dict(sort_keys=False, default_flow_style=False, indent=indent, Dumper=dumper)
    text = yaml.dump(data, allow_unicode=True, **options)
    if any(c in text for c in FOLDED_BREAKS):
        text = yaml.dump(data, allow_unicode=False, **options)
    return text


@contextlib.contextmanager
def dumping(data):
    """model_dump_yaml dumps `data` in place of the model's own values."""
    original = tavrin.node.json
    tavrin.node.json = types.SimpleNamespace(loads=lambda text: data)
    try:
        yield
    finally:
        tavrin.node.json = original


def dumped(data, indent=2, **options):
    with dumping(data):
        return Zero().model_dump_yaml(indent=indent, **options)


def outcome(call):
    try:
        return "text", call()
    except Exception as error:
        return "error", type(error), str(error)


class PyYAMLWrapper(types.ModuleType):
    """A `yaml` module that is not PyYAML's own, passing everything on: the package then calls
    its safe_dump as it finds it."""

    def __getattr__(self, name):
        return getattr(yaml, name)


@contextlib.contextmanager
def through_pyyaml():
    original = tavrin.node.yaml
    tavrin.node.yaml = PyYAMLWrapper("yaml")
    try:
        yield
    finally:
        tavrin.node.yaml = original


# Texts that PyYAML writes in every style it chooses: words YAML 1.1 reads as other types,
# indicators, document markers, escapes, the line breaks, blanks and characters it escapes.
PIECES = [
    "yes", "No", "ON", "off", "y", "n", "true", "False", "null", "Null", "~", "", "<<", "=", "!",
    "&", "*", "0", "-1", "+12_3", "0x1F", "0b101", "017", "09", "1:20", "-1:20:30", "1.5", ".5",
    "1e5", "1.0e+5", "1_0.5", "1:20.5", ".inf", "-.Inf", "+.INF", ".NaN", "2001-12-14",
    "2001-1-4 1:02:03", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43 Z", "---", "...",
    "- ", "? ", ": ", " #", "#", ",", "[", "]", "{", "}", "|", ">", "'", '"', "%", "@", "`", "\\",
    " ", "  ", "\n", "\n\n", " \n", "\n ", "\t", "\r", "\r\n", "\x00", "\x07", "\x1b", "\x7f",
    "\x85", "\x9f", "\xa0", "\u2028", "\u2029", "\ufeff", "\ufffe", "\ud800", "\udfff",
    "\U0001f600", "\U0010ffff", "é", "中", "word ", "x" * 30, "a b " * 25,
]
# Every code point, surrogates included.
ANY_CHAR = st.characters(blacklist_categories=())
texts = st.lists(st.one_of(ANY_CHAR, st.sampled_from(PIECES)), max_size=40).map("".join)
long_texts = st.lists(st.sampled_from(["word", " ", "  ", "x" * 37, "é中", "\n", "\t", "😀", "'", '"',
                                       "\\"]), min_size=20, max_size=80).map("".join)
floats = st.one_of(st.floats(), st.sampled_from([1e16, 1e17, 1e20, 1e-5, -0.0, 1e300 * 10]))
scalars = st.one_of(texts, long_texts, st.integers(), st.integers(-10**40, 10**40), floats,
                    st.booleans(), st.none())
keys = st.one_of(texts, st.integers(), floats, st.booleans(), st.none(),
                 st.text(alphabet="ab \n", min_size=115, max_size=130))
data = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=4), st.dictionaries(keys, inner, max_size=4)), max_leaves=30)


@SETTINGS
@given(value=data, indent=st.integers(2, 9))
def test_any_data_are_written_as_pyyaml_writes_them(value, indent):
    expected = pyyaml_text(value, indent)
    assert dumped(value, indent) == expected
    if yaml.__with_libyaml__:
        # The C writer writes some texts differently (astral characters, long keys), or not at
        # all (surrogates); where it agrees with the Python writer, that is the text.
        c_text = outcome(lambda: pyyaml_text(value, indent, yaml.CSafeDumper))
        assert c_text != ("text", expected) or dumped(value, indent) == c_text[1]


@SETTINGS
@given(text=st.one_of(texts, long_texts), indent=st.integers(2, 9), place=st.sampled_from(
    ["root", "value", "key", "item", "nested"]))
def test_every_text_is_quoted_and_folded_as_pyyaml_does(text, indent, place):
    value = {"root": text, "value": {"k": text}, "key": {text: 1}, "item": [text],
             "nested": {"a": [{"b": [text, {text: [text]}]}]}}[place]
    assert dumped(value, indent) == pyyaml_text(value, indent)


@pytest.mark.parametrize("indent", [None, -1, 0, 1, 10, 2**70, True, False])
def test_indents_pyyaml_does_not_take_are_its_default(indent):
    value = {"a": [{"b": [1, {"c": "x " * 60}]}], "d": {"e": []}}
    assert dumped(value, indent) == yaml.safe_dump(value, sort_keys=False, allow_unicode=True,
                                                   default_flow_style=False, indent=indent)


@pytest.mark.parametrize("value", [
    # Scalars at the root end an open document with "...", quoted ones do not.
    "x", "", "yes", 12, -0.0, None, True, "two\nlines", " lead",
    # Containers: empty ones in flow style, lists under keys not indented, lists in lists.
    {}, [], {"a": {}, "b": [], "c": [[]], "d": [{}]},
    {"a": [1, [2, [3, {"b": [4]}]], {"c": {"d": [5]}}]},
    # Keys of every kind: simple up to 128 characters with the tag's shorthand, complex beyond,
    # empty, multi-line, or of another type.
    {"k" * 122: 1, "k" * 123: 2, "": 3, "a\nb": [4], "é" * 123: 5, 1: 6, -1.5: 7, True: 8,
     None: 9, float("inf"): 10, 10**30: 11, "1": 12, "null": 13, "a: b": 14},
    # Floats as SafeRepresenter writes them.
    [1e16, 1e17, 1e20, 1.5e-7, 1e300 * 10, -1e300 * 10, math.nan, 0.1, 123456789.123456789],
    # Long and multi-line texts folded at width 80, in each style.
    {"plain": "word " * 40 + "end", "single": "'quoted' " * 20 + "end",
     "double": "tab\t " * 30 + "end", "breaks": "one\n\ntwo\n three \nfour\n",
     "spaces": "a" * 79 + "  b" + " c" * 40, "escapes": "\\ " * 50 + "\x01" * 30},
    # Line breaks that PyYAML's reader folds: the whole text is then escaped.
    {"a": "x\u2028y", "b": "é😀"},
])
def test_cases_are_written_as_pyyaml_writes_them(value):
    for indent in range(2, 10):
        assert dumped(value, indent) == pyyaml_text(value, indent)


def shared():
    inner = {"a": 1}
    return {"x": inner, "y": inner}


def recursive():
    outer = {"a": []}
    outer["a"].append(outer)
    return outer


class Text(str):
    pass


@pytest.mark.parametrize("make", [
    lambda: {"when": datetime.date(2024, 5, 1), "at": datetime.datetime(2024, 5, 1, 12, 30)},
    lambda: {"blob": b"\x00\x01binary"},
    lambda: {"pair": (1, 2), (1, 2): "tuple key"},
    lambda: {"set": {1, 2}},
    shared,
    recursive,
    lambda: {"sub": Text("x")},
    lambda: {"object": object()},
    lambda: {"big": 10**5000},
], ids=["dates", "bytes", "tuples", "set", "shared", "recursive", "str-subclass", "object",
        "int-too-long"])
def test_data_the_native_writer_leaves_to_pyyaml_give_its_text_or_error(make):
    with through_pyyaml():
        expected = outcome(lambda: dumped(make(), 4))
    assert outcome(lambda: dumped(make(), 4)) == expected


def test_deep_nesting_gives_pyyaml_s_error():
    value = []
    for _ in range(100_000):
        value = [value]
    assert outcome(lambda: dumped(value))[:2] == ("error", RecursionError)


@pytest.mark.parametrize("extend", [
    lambda: yaml.add_representer(str, lambda d, s: d.represent_scalar("!text", s),
                                 Dumper=yaml.SafeDumper),
    lambda: yaml.add_implicit_resolver("!word", __import__("re").compile("^word$"), ["w"],
                                       Dumper=yaml.SafeDumper),
], ids=["representer", "resolver"])
def test_an_extended_safe_dumper_writes_the_dump(monkeypatch, extend):
    for name in ("yaml_representers", "yaml_implicit_resolvers"):
        monkeypatch.setattr(yaml.SafeDumper, name, getattr(yaml.SafeDumper, name).copy())
    value = {"name": "word", "list": ["word", 1]}
    before = pyyaml_text(value, 2)
    extend()
    assert dumped(value) == pyyaml_text(value, 2) != before


def test_a_replaced_yaml_module_writes_the_dump(monkeypatch):
    calls = []
    monkeypatch.setattr(tavrin.node, "yaml", types.SimpleNamespace(
        safe_dump=lambda data, **options: calls.append(options) or "replaced: true\n"))
    assert dumped({"a": 1}) == "replaced: true\n"
    assert calls == [dict(indent=2, sort_keys=False, allow_unicode=True, default_flow_style=False)]


class Inventory(ConfigNode):
    """Inventory

    What a store holds."""

    name: str = "main store"
    open: bool = True
    ratio: float = float("inf")
    notes: Optional[str] = "line one\nline two\n  indented"
    tags: List[str] = ["yes", "no", "1.0", "~", "2024-05-01", "x" * 90 + " tail"]
    counts: Dict[str, int] = {"on": 1, "off": 0, "": 2}
    nested: List[Dict[str, Any]] = [{"a": [1, {"b": None}]}, {}]
    unicode: str = "é中😀 \u3000 \x85"


@pytest.mark.parametrize("model", [Inventory(), LoggingConfig(), CIPipeline()],
                         ids=["inventory", "logging", "pipeline"])
@pytest.mark.parametrize("indent", [2, 3, 4, 9])
@pytest.mark.parametrize("options", [{}, {"comment": True}, {"comment": True, "describe": True},
                                     {"comment": True, "by_alias": True, "exclude_none": True}])
def test_the_package_s_dumps_are_today_s_text(model, indent, options):
    with through_pyyaml():
        expected = model.model_dump_yaml(indent=indent, **options)
    assert model.model_dump_yaml(indent=indent, **options) == expected


# Plain scalars are resolved by native rules where the loader keeps PyYAML's implicit resolvers:
# every base of int (underscores, sexagesimal), floats, booleans, nulls, timestamps and merge keys.
RESOLVER_PIECES = ["0", "1", "5", "6", "9", "_", ":", ".", "e", "E", "+", "-", "x", "b", "o", "a",
                   "F", "T", "t", "Z", " ", "\t", "inf", "Inf", "nan", "NaN", "yes", "No", "ON",
                   "off", "null", "~", "<<", "=", "2001-12-14", "2001-1-4", "21:59:43", "1:20",
                   "0x", "0b", "017"]
plain_texts = st.lists(st.sampled_from(RESOLVER_PIECES), min_size=1, max_size=8).map("".join)


class Anything(ConfigLeaf):
    root: Any = None


@SETTINGS
@given(values=st.lists(plain_texts, min_size=1, max_size=8))
def test_plain_scalars_are_read_as_pyyaml_reads_them(tmp_path, values):
    path = tmp_path / "values.yaml"
    path.write_text("".join(f"- {value}\n" for value in values), encoding="utf-8")

    def load(read):
        try:
            return "data", repr(read())
        except Exception as error:
            return "error", type(error.__context__ or error).__name__

    expected = load(lambda: yaml.load(path.read_text(encoding="utf-8"), Loader=yaml.SafeLoader))
    assert load(lambda: Anything.model_validate_yaml(path).root) == expected


@pytest.mark.parametrize("cls", [yaml.SafeLoader, yaml.SafeDumper], ids=["loader", "dumper"])
def test_a_resolver_with_another_pattern_is_matched_with_it(monkeypatch, tmp_path, cls):
    narrower = __import__("re").compile("^yes$")
    table = {first: [(tag, narrower if tag.endswith(":bool") else regexp) for tag, regexp in pairs]
             for first, pairs in cls.yaml_implicit_resolvers.items()}
    monkeypatch.setattr(cls, "yaml_implicit_resolvers", table)
    path = tmp_path / "values.yaml"
    path.write_text("- Yes\n- yes\n", encoding="utf-8")
    if cls is yaml.SafeLoader:
        assert Anything.model_validate_yaml(path).root == ["Yes", True]
    else:
        assert dumped(["Yes", "yes"]) == "- Yes\n- 'yes'\n" == pyyaml_text(["Yes", "yes"], 2)
