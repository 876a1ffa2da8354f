"""Loading and dumping through PyYAML's C reader and writer (libyaml) give exactly what the
Python reader and writer give: the same data, the same text, the same errors. Each case runs
twice, the second time with libyaml hidden (`yaml.__with_libyaml__` false), which is also how
the package behaves where PyYAML is built without it."""

import contextlib
import gc
import json
import math
from typing import Any

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode

pytestmark = pytest.mark.skipif(not yaml.__with_libyaml__, reason="PyYAML is built without libyaml")


class Anything(ConfigLeaf):
    root: Any = None


@contextlib.contextmanager
def python_only():
    yaml.__with_libyaml__ = False
    try:
        yield
    finally:
        yaml.__with_libyaml__ = True


def same(a, b):
    """== with types, where a NaN equals a NaN in the same place."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(map(same, a, b))
    return a == b


def outcome(call):
    try:
        return "data", call()
    except Exception as error:
        context = error.__context__
        return "error", (type(error), str(error), type(context), str(context))


# What the two libraries read and write differently: characters outside the Basic Multilingual
# Plane, YAML's other line breaks, byte-order marks, tabs and carriage returns, control
# characters, escapes, tags, complex keys and block scalar headers.
ADVERSARIAL = [
    "😀", "\U00010000", "\x85", "\u2028", "\u2029", "\ufeff", "\t", "\r", "\r\n", "\x07", "\x7f",
    "\x9f", "\xa0", "\u3000", "é", "中", "\ufffd", "\\", "\\x41", "\\u263A", "\\/", "\\N", "\\_",
]
PIECES = [
    "a: b", "- x", "? k", ": v", "{", "}", "[", "]", ", ", "&a ", "*a", "!", "!!str ", "!!int ",
    "!!binary ", "!!set ", "!!omap ", "2001-12-14t21:59:43.10-05:00", "|", ">", "|-", ">+", "'",
    '"', "#c", " #c", "---", "...", "%YAML 1.1\n", "<<: ", "0x1F", "0o17", "1_000", "1:20",
    "+.inf", ".NaN", "~", "null", "yes", "On", "=", "\n", "\n  ", "\n    ", "  ",
]
CHARS = st.one_of(st.characters(codec="utf-8"), st.sampled_from(ADVERSARIAL))
texts = st.lists(st.one_of(CHARS, st.sampled_from(PIECES)), max_size=30).map("".join)
keys = st.one_of(texts, st.text(alphabet="abcxyz -_", min_size=1, max_size=140))
scalars = st.one_of(
    texts, st.integers(), st.floats(), st.booleans(), st.none(),
    st.lists(st.sampled_from(["word", " ", "x" * 20, "é中", "\t", "\r", "😀", "\n"]), min_size=20,
             max_size=50).map("".join),
)
data = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=4), st.dictionaries(keys, inner, max_size=4)), max_leaves=25)


@st.composite
def documents(draw):
    """Hostile text, or a dump of hostile data in some style, perhaps with one line cut short
    and something added."""
    if draw(st.booleans()):
        return draw(texts)
    text = yaml.safe_dump(draw(data), allow_unicode=draw(st.booleans()),
                          default_flow_style=draw(st.sampled_from([False, True, None])),
                          width=draw(st.sampled_from([20, 80, 1000])), indent=draw(st.integers(2, 9)))
    if draw(st.booleans()):
        lines = text.split("\n")
        at = draw(st.integers(0, len(lines) - 1))
        lines[at] = lines[at][: draw(st.integers(0, len(lines[at])))] + draw(st.one_of(CHARS, st.sampled_from(PIECES)))
        text = "\n".join(lines)
    return text


SETTINGS = settings(max_examples=300, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])


@SETTINGS
@given(text=documents())
def test_loading_gives_the_python_readers_data_or_error(tmp_path, text):
    path = tmp_path / "config.yaml"
    path.write_bytes(text.encode("utf-8", "surrogatepass"))
    fast = outcome(lambda: Anything.model_validate_yaml(path).root)
    with python_only():
        slow = outcome(lambda: Anything.model_validate_yaml(path).root)
    assert fast[0] == slow[0], (fast, slow)
    assert same(fast[1], slow[1]) if fast[0] == "data" else fast[1] == slow[1]


@pytest.mark.parametrize("text", [
    "", "# only a comment\n", "--- a\n...\n", "a: 1\n---\nb: 2\n", "%YAML 1.1\n--- x\n",
    "a: &x 1\nb: &x 2\n", "a: *nope\n", "a: [1\n", "[" * 150 + "]" * 150,
    "<<: {a: 1}\nb: 2\n", "a: 2024-01-01\n", "a: !!binary aGk=\n", "? [1]\n: 2\n",
])
def test_documents_read_as_the_python_reader_reads_them(tmp_path, text):
    path = tmp_path / "config.yaml"
    path.write_text(text, encoding="utf-8")
    fast = outcome(lambda: Anything.model_validate_yaml(path).root)
    with python_only():
        slow = outcome(lambda: Anything.model_validate_yaml(path).root)
    assert fast[0] == slow[0], (fast, slow)
    assert same(fast[1], slow[1]) if fast[0] == "data" else fast[1] == slow[1]


@SETTINGS
@given(value=data, indent=st.sampled_from([None, 1, 2, 3, 4, 9, 10]), comment=st.booleans())
def test_dumping_gives_the_python_writers_text(value, indent, comment):
    node = Anything(value)
    fast = outcome(lambda: node.model_dump_yaml(indent=indent, comment=comment))
    with python_only():
        slow = outcome(lambda: node.model_dump_yaml(indent=indent, comment=comment))
    assert fast == slow


class Service(ConfigNode):
    name: str = "orders"
    hosts: list = ["a.example", "b.example"]
    limits: dict = {"cpu": 2.5, "memory": "512m", "on": True}


class Recording:
    """Counts what a class of PyYAML's makes, passing everything on."""

    def __init__(self, name):
        self.name, self.made = name, 0

    def __enter__(self):
        self.original = getattr(yaml, self.name)
        recording = self

        class Made(self.original):
            def __init__(self, *args, **kwargs):
                recording.made += 1
                super().__init__(*args, **kwargs)

        setattr(yaml, self.name, Made)
        return self

    def __exit__(self, *exc):
        setattr(yaml, self.name, self.original)


def test_ordinary_files_take_the_c_reader_and_the_native_writer(tmp_path):
    path = tmp_path / "service.yaml"
    with Recording("CSafeDumper") as c_dumper, Recording("SafeDumper") as dumper:
        text = Service().model_dump_yaml(comment=True)
    with Recording("CSafeLoader") as loader:
        path.write_text(text, encoding="utf-8")
        assert Service.model_validate_yaml(path) == Service()
    assert (c_dumper.made, dumper.made, loader.made) == (0, 0, 1)


@pytest.mark.parametrize("text", ["name: 'tab\there'\n", "name: \ufeffx\n", "name: x\u2028y\n", "? name\n: x\n"])
def test_texts_the_readers_take_differently_take_the_python_reader(tmp_path, text):
    path = tmp_path / "service.yaml"
    path.write_text(text, encoding="utf-8")
    with Recording("CSafeLoader") as loader:
        outcome(lambda: Service.model_validate_yaml(path))
    assert loader.made == 0


def test_a_replaced_safe_load_or_safe_dump_is_called_as_it_is(monkeypatch, tmp_path):
    path = tmp_path / "service.yaml"
    path.write_text("name: x\n", encoding="utf-8")
    monkeypatch.setattr(yaml, "safe_load", lambda stream: {"name": "replaced"})
    monkeypatch.setattr(yaml, "safe_dump", lambda data, **options: "replaced: true\n")
    assert Service.model_validate_yaml(path).name == "replaced"
    assert Service().model_dump_yaml() == "replaced: true\n"


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("text", ["name: x\n", "name: [unclosed\n"], ids=["loads", "fails"])
def test_the_collector_is_left_as_it_was(tmp_path, enabled, text):
    path = tmp_path / "service.yaml"
    path.write_text(text, encoding="utf-8")
    (gc.enable if enabled else gc.disable)()
    try:
        outcome(lambda: Service.model_validate_yaml(path))
        assert gc.isenabled() is enabled
    finally:
        gc.enable()
