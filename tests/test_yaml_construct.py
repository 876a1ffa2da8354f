"""The data a YAML text loads as, built natively, are exactly what yaml.safe_load builds: every
spelling of the YAML 1.1 scalars, merge keys, duplicate keys, explicit tags, shared and recursive
nodes, errors, and constructors an application replaced."""

import re
import struct
from typing import Any

import pytest
import yaml
from hypothesis import given, settings
from hypothesis import strategies as st

from tavrin import ConfigNode
from tavrin.node import update_yaml_text


class Loaded(ConfigNode):
    model_config = {"extra": "allow"}
    value: Any = None


def shape(data):
    """The data with every container numbered where first reached, so that sharing and cycles
    compare, and every scalar with its exact type (a float by its bits)."""
    seen = {}

    def walk(value):
        if isinstance(value, (list, dict, set)):
            if id(value) in seen:
                return ("same as", seen[id(value)])
            seen[id(value)] = len(seen)
            if isinstance(value, list):
                return ("list", [walk(item) for item in value])
            if isinstance(value, set):
                return ("set", sorted(map(repr, value)))
            return ("dict", [(walk(key), walk(item)) for key, item in value.items()])
        if isinstance(value, float):
            return ("float", struct.pack("<d", value))
        return (type(value).__name__, value)

    return walk(data)


def outcome(load):
    try:
        return "data", shape(load())
    except Exception as error:  # noqa: BLE001 - the error itself is what is compared
        return "error", type(error).__name__, str(error)


def loaded_by_safe_load(tmp_path, text):
    """safe_load of the file itself: its errors name the file, as the package's do."""
    path = tmp_path / "expected.yaml"
    path.write_text(text, encoding="utf-8")
    with open(path, encoding="utf-8") as file:
        return yaml.safe_load(file)["value"]


def loaded_by_package(tmp_path, text):
    path = tmp_path / "expected.yaml"
    path.write_text(text, encoding="utf-8")
    try:
        return Loaded.model_validate_yaml(path).value
    except yaml.YAMLError as error:
        # The file's name goes in front of the reader's own error, which is what compares.
        if isinstance(error.__context__, Exception) and "failed to load" in str(error):
            raise error.__context__ from None
        raise


def wrapped(body):
    return "value:\n" + "".join(f"  {line}\n" for line in body.splitlines())


SCALARS = [
    # integers: signs, underscores, binary, hexadecimal, octal, sexagesimal
    "[0, -0, +0, 12, -12, +12, 1_000, -1_0_0, 0b1010, -0b11, +0b0, 0b1_0, 0x1F, 0xff, -0x_A]",
    "[017, -017, 0_17, 00, 0o17, 190:20:30, -1:30, +1:0:0, 1_0:30, 0:30, 08, 09]",
    "[!!int 0:30, !!int 0X1F, !!int ' 12', !!int 1e3, !!int '', !!int -, !!int 0b, !!int 0x]",
    "[!!int '١٢', !!int 99999999999999999999999, !!int 1:2:3:4:5:6:7:8:9:10:11:12:13]",
    # floats: points, exponents, infinities, NaN, sexagesimal
    "[1.5, -1.5, +1.5, 1_0.5, .5, 1., 1.0e+5, 1.0e-5, 1.0E+5, 1e5, 6.8523015e+5, -0.0]",
    "[.inf, -.inf, +.inf, .Inf, -.INF, .nan, .NaN, .NAN, -.nan, 190:20:30.15, -1:30.5]",
    "[!!float 1, !!float 1e5, !!float nan, !!float -nan, !!float ' 2.5', !!float 1:2:3]",
    "[!!float '', !!float x, !!float 1_000.5_0, !!float 1e999, !!float 1:2:3:4:5:6:7:8:9:10]",
    # booleans, nulls, strings
    "[yes, Yes, YES, no, No, NO, true, True, TRUE, false, False, FALSE, on, On, ON, off, Off]",
    "[OFF, y, n, Y, N, yEs, tRUE, !!bool yEs, !!bool 'on', !!bool maybe, !!bool '']",
    "[~, null, Null, NULL, , nULL, !!null x, !!null '', 'null', \"~\"]",
    "['12', \"1.5\", !!str 12, !!str yes, !!str, '', plain text, 'it''s', \"\\t\\u00e9\"]",
]

STRUCTURES = [
    "{a: 1, a: 2, b: 3, b: 4}",  # duplicate keys: the last value wins, the first place stays
    "{1: a, true: b, 1.0: c}",  # keys Python takes as one
    "base: &b {a: 1, b: 2}\nx: {<<: *b, b: 3}\ny: {b: 3, <<: *b}",
    "one: &o {a: 1, bb: 1, ccc: 1}\ntwo: &t {a: 2, bb: 2, ccc: 2, d: 2}\n"
    "both: {<<: [*o, *t], e: 5}\nback: {<<: [*t, *o]}",
    "inner: &i {x: 1}\nouter: &o {<<: *i, y: 2}\nmost: {<<: *o, z: 3}",
    "a: {<<: {x: 1, y: 2}, y: 3}",
    "a: {<<: [{x: 1}, {x: 2, y: 2}]}",
    "a: &m {<<: *m}",
    "a: {<<: 1}",
    "a: {<<: [1]}",
    "{=: x, y: 1}",
    "!!str {=: x}",
    "a: &x [1, 2]\nb: *x\nc: [*x, *x]",
    "a: &x {k: v}\nb: *x",
    "&a [x, *a]",
    "&m {k: *m, j: [*m]}",
    "&a {*a: 1}",
    "? [1]\n: 2",
    "{[1]: 2}",
    "{{a: 1}: 2}",
    "? !!set {a}\n: 1",
    "!!map {a: 1}",
    "!!seq [1]",
    "!!map [1]",
    "!!seq {a: 1}",
    "!!str [1]",
    "!!int {a: 1}",
    "!!set {a, b, ? c}",
    "!!omap [a: 1, b: 2]",
    "!!pairs [a: 1, a: 2]",
    "[2024-01-01, 2024-01-01 10:30:00, 2001-12-14t21:59:43.10-05:00, !!timestamp 2024-1-2]",
    "!!binary aGVsbG8=",
    "[!!binary '!!!', !!timestamp x]",
    "!custom x",
    "[a, !custom x]",
    "key: &d 2024-01-01\nsame: *d\nset: &s !!set {a}\nagain: [*s]",
    "a: &x !!omap [k: &y [1]]\nb: *y\nc: *x",
    "a: !!set {&k k}\nb: *k",
    "a: [1, {b: [2, {c: !!int bad}]}]\nd: {e: {? [1] : 2}}",
    "a: {b: {? [1] : 2}}\nc: !!int bad",
    "[&a 1, &a 2]",  # a duplicate anchor
    "[&a 1, *b]",  # an undefined alias
    "{é: 中😀, \"\\0\\x85\": '\\', ! x: !!str}",  # wide characters, escapes, non-specific tag
    "[" * 150 + "1" + "]" * 150,  # deeper than the native reader goes
    "&a {k: [&b 1, *b], l: *b}",
]


@pytest.mark.parametrize("body", SCALARS + STRUCTURES)
def test_loading_builds_what_safe_load_builds(tmp_path, body):
    text = wrapped(body)
    assert outcome(lambda: loaded_by_package(tmp_path, text)) == \
        outcome(lambda: loaded_by_safe_load(tmp_path, text))


@pytest.mark.parametrize("text", [
    "a: &x [1, 2]\nb: *x\n",
    "base: &b {a: 1}\nx: {<<: *b, c: 2}\n",
    "when: 2024-01-01\ns: !!set {a}\nv: [0x1F, 1:30, .inf, yes, ~]\n",
])
def test_a_text_that_holds_its_data_is_left_alone(text):
    assert update_yaml_text(text, yaml.safe_load(text)) is text


@pytest.mark.parametrize("text", ["a: &a [x, *a]\n", "&m {k: *m}\n", "a: &m {k: !!set {? *m}}\n"])
def test_editing_a_document_inside_itself_is_refused_as_before(text):
    with pytest.raises(yaml.constructor.ConstructorError,
                       match="found unconstructable recursive node") as info:
        update_yaml_text(text, {"a": 1})
    with pytest.raises(yaml.constructor.ConstructorError) as expected:
        loader = yaml.SafeLoader(text)
        loader.construct_object(loader.get_single_node(), deep=True)
    mark, expected_mark = info.value.problem_mark, expected.value.problem_mark
    assert (mark.line, mark.column) == (expected_mark.line, expected_mark.column)


def test_edits_keep_merges_and_spellings(tmp_path):
    text = "base: &b {port: 0x50, on: yes}\nsvc: {<<: *b, name: web}\nratio: 1_0.5\n"
    data = yaml.safe_load(text)
    data["ratio"] = 2.5
    edited = update_yaml_text(text, data)
    assert edited == text.replace("1_0.5", "2.5")
    assert yaml.safe_load(edited) == data


def shouting_int(loader, node):
    return "int " + loader.construct_scalar(node)


def no_duplicates(loader, node, deep=False):
    keys = [loader.construct_object(key, deep=deep) for key, _ in node.value]
    if len(keys) != len(set(keys)):
        raise yaml.constructor.ConstructorError(None, None, "duplicate key", node.start_mark)
    return yaml.SafeLoader.__mro__[1].construct_mapping(loader, node, deep=deep)


@pytest.mark.parametrize("replace", [
    lambda mp: mp.setattr(yaml.SafeLoader, "yaml_constructors", {
        **yaml.SafeLoader.yaml_constructors, "tag:yaml.org,2002:int": shouting_int}),
    lambda mp: mp.setattr(yaml.SafeLoader, "construct_mapping", no_duplicates, raising=False),
    lambda mp: mp.setattr(yaml.SafeLoader, "bool_values", {"true": True, "false": False},
                          raising=False),
    lambda mp: mp.setattr(yaml.constructor.SafeConstructor, "yaml_constructors", {
        **yaml.constructor.SafeConstructor.yaml_constructors,
        "tag:yaml.org,2002:null": lambda loader, node: "nothing"}),
], ids=["int constructor", "construct_mapping", "bool spellings", "null on the base class"])
@pytest.mark.parametrize("text", ["a: 12\nb: [1, 2]\nc: yes\nd: ~\n", "a: 12\na: 13\nc: on\n"])
def test_a_replaced_constructor_builds_as_in_safe_load(tmp_path, monkeypatch, replace, text):
    replace(monkeypatch)
    body = wrapped(text)
    assert outcome(lambda: loaded_by_package(tmp_path, body)) == \
        outcome(lambda: loaded_by_safe_load(tmp_path, body))


@pytest.mark.parametrize("made", [lambda value: value[::-1], lambda value: [value]],
                         ids=["a string", "a list, unhashable as a key"])
@pytest.mark.parametrize("text", ["when: 2024-01-02\n", "2024-01-02: x\n", "a: [&d 2024-01-02, *d]\n"])
def test_a_replaced_timestamp_constructor_builds_as_in_safe_load(tmp_path, monkeypatch, made, text):
    monkeypatch.setattr(yaml.constructor.SafeConstructor, "yaml_constructors", {
        **yaml.constructor.SafeConstructor.yaml_constructors,
        "tag:yaml.org,2002:timestamp": lambda loader, node: made(loader.construct_scalar(node))})
    body = wrapped(text)
    assert outcome(lambda: loaded_by_package(tmp_path, body)) == \
        outcome(lambda: loaded_by_safe_load(tmp_path, body))


def port_resolver(mp):
    resolvers = {key: list(value) for key, value in yaml.SafeLoader.yaml_implicit_resolvers.items()}
    mp.setattr(yaml.SafeLoader, "yaml_implicit_resolvers", resolvers)
    yaml.SafeLoader.add_implicit_resolver("!port", re.compile(r"^[0-9]+:[0-9]+$"), list("0123456789"))
    mp.setattr(yaml.SafeLoader, "yaml_constructors", {
        **yaml.SafeLoader.yaml_constructors, "!port": lambda loader, node: ("port", node.value)})


def path_resolver(mp):
    mp.setattr(yaml.SafeLoader, "yaml_path_resolvers", {})
    yaml.SafeLoader.add_path_resolver("!c", ["value", "c"], yaml.SequenceNode)
    mp.setattr(yaml.SafeLoader, "yaml_constructors", {
        **yaml.SafeLoader.yaml_constructors, "!c": lambda loader, node: ("c", len(node.value))})


@pytest.mark.parametrize("change", [port_resolver, path_resolver], ids=["implicit", "path"])
def test_an_added_resolver_resolves_as_in_safe_load(tmp_path, monkeypatch, change):
    text = wrapped("a: 12\nb: 8080:80\nc: [1:30, yes, ~]")
    before = outcome(lambda: loaded_by_safe_load(tmp_path, text))
    change(monkeypatch)
    expected = outcome(lambda: loaded_by_safe_load(tmp_path, text))
    assert expected != before  # the change is seen
    assert outcome(lambda: loaded_by_package(tmp_path, text)) == expected


SPELLINGS = ["0", "-7", "1_000", "0b101", "0x1f", "017", "1:30", "1.5", "-.5", "1.0e+3", ".inf",
             "-.Inf", ".NaN", "1:30.5", "yes", "No", "ON", "off", "true", "~", "null", "",
             "2024-01-01", "text", "'12'", '"yes"', "!!str 5", "!!int 0x1F", "!!float 7",
             "!!bool yes", "!!set {a}", "!!binary aGk=", "!!int x", "!custom y"]


def documents():
    scalars = st.sampled_from(SPELLINGS)
    keys = st.sampled_from(["a", "b", "cc", "1", "yes", "<<", "~", "[1]", "=", "1.5"])
    return st.recursive(
        scalars,
        lambda inner: st.one_of(
            st.lists(inner, max_size=4).map(lambda items: "[" + ", ".join(items) + "]"),
            st.lists(st.tuples(keys, inner), max_size=4).map(
                lambda pairs: "{" + ", ".join(f"{k}: {v}" for k, v in pairs) + "}"),
            st.tuples(st.sampled_from(["&x ", "&y "]), inner).map("".join),
            st.sampled_from(["*x", "*y"]),
        ),
        max_leaves=12,
    )


@settings(max_examples=300, deadline=None)
@given(documents())
def test_random_documents_build_as_in_safe_load(tmp_path_factory, body):
    text = f"value: {body}\n"
    tmp_path = tmp_path_factory.mktemp("doc")

    expected = outcome(lambda: loaded_by_safe_load(tmp_path, text))
    if expected[0] == "error" and "alias" in expected[2]:
        return  # an alias before its anchor: not a document at all
    assert outcome(lambda: loaded_by_package(tmp_path, text)) == expected
