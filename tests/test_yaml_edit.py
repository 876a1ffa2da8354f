"""Minimal edits of a YAML text: only what the new data change is touched, and the result reads
back as the new data."""

import copy
import re

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tavrin.node import update_yaml_text
from yaml_files import KEYS, same, scalars, values, yaml_files

# ---- changes of data, and what they may touch --------------------------------------------


def nodes(data, path=()):
    yield path, data
    if isinstance(data, dict):
        for key, value in data.items():
            yield from nodes(value, path + (key,))
    elif isinstance(data, list):
        for index, value in enumerate(data):
            yield from nodes(value, path + (index,))


def at(data, path):
    for part in path:
        data = data[part]
    return data


class Origins:
    """Where the nodes of new data stood in the old data, while changes are made to them: the old
    paths of entries removed and of nodes given a new value."""

    def __init__(self, new):
        self.new = new
        self.slots = {}  # a list's id -> the old index of each item, None for a new one
        self.fresh = {}  # a mapping's id -> its keys that are new
        self.removed, self.replaced = set(), set()
        for _, node in nodes(new):
            if isinstance(node, list):
                self.slots[id(node)] = list(range(len(node)))
            elif isinstance(node, dict):
                self.fresh[id(node)] = set()

    def old_path(self, path):
        node, old = self.new, ()
        for part in path:
            if isinstance(node, list):
                index = self.slots.get(id(node), [None] * len(node))[part]
                if index is None:
                    return None
                old += (index,)
            elif id(node) not in self.fresh or part in self.fresh[id(node)]:
                return None
            else:
                old += (part,)
            node = node[part]
        return old

    def mark(self, marks, path):
        old = self.old_path(path)
        if old is not None:
            marks.add(old)

    def set(self, path, value):
        parent = at(self.new, path[:-1])
        if isinstance(parent, dict) and path[-1] not in parent:
            self.fresh.setdefault(id(parent), set()).add(path[-1])
        else:
            self.mark(self.replaced, path)
        parent[path[-1]] = value

    def delete(self, path):
        parent = at(self.new, path[:-1])
        self.mark(self.removed, path)
        if isinstance(parent, list):
            self.slots.get(id(parent), [None] * len(parent)).pop(path[-1])
        else:
            self.fresh.get(id(parent), set()).discard(path[-1])
        del parent[path[-1]]

    def insert(self, path, value):
        parent = at(self.new, path[:-1])
        self.slots.get(id(parent), [None] * len(parent)).insert(path[-1], None)
        parent.insert(path[-1], value)

    def kept(self, owner):
        """True when the entry that owns a comment stays: neither it nor a node above it was
        removed, and no node above it took a new value."""
        return not any(owner[: len(r)] == r for r in self.removed) and not any(
            owner[: len(r)] == r and len(owner) > len(r) for r in self.replaced)


@st.composite
def changes(draw, data):
    """New data with one to three random changes, the paths whose text may change (a changed
    node's own path, and every collection that gained or lost entries), and where the new data's
    nodes stood in the old."""
    new = copy.deepcopy(data)
    origins = Origins(new)
    touched = set()
    # A list either gains or loses one item, or has items changed in place: the edit matches
    # items by position, so two kinds of change in one list may pair other items than these did.
    lists = {}
    for _ in range(draw(st.integers(1, 3))):
        path, node = draw(st.sampled_from(list(nodes(new))))
        above = [id(at(new, path[:i])) for i in range(len(path))
                 if isinstance(at(new, path[:i]), list)]
        if any(lists.get(i) == "resized" for i in above) or lists.get(id(node)) == "resized":
            continue
        for i in above:
            lists[i] = "changed"
        if isinstance(node, (dict, list)) and path and draw(st.integers(0, 4)) == 0:
            origins.set(path, draw(scalars))  # a collection gives way to a scalar
        elif isinstance(node, dict):
            kind = draw(st.sampled_from(["add", "remove"] if len(node) > 1 else ["add"]))
            if kind == "add":
                origins.set(path + (draw(st.sampled_from(KEYS)),), draw(values(1)))
            else:
                origins.delete(path + (draw(st.sampled_from(sorted(node))),))
        elif isinstance(node, list):
            if id(node) in lists:
                continue
            lists[id(node)] = "resized"
            kind = draw(st.sampled_from(["append", "insert", "remove"]))
            if kind == "append":
                origins.insert(path + (len(node),), draw(scalars))
            elif kind == "insert":
                origins.insert(path + (draw(st.integers(0, len(node))),), draw(scalars))
            elif len(node) > 1:
                index = draw(st.integers(0, len(node) - 1))
                while index + 1 < len(node) and same(node[index], node[index + 1]):
                    index += 1  # of equal items, the edit keeps the first
                origins.delete(path + (index,))
        elif path:
            if isinstance(node, str) and " " in node and draw(st.booleans()):
                words = node.split(" ")
                words[draw(st.integers(0, len(words) - 1))] = "zz"  # one word of a text
                origins.set(path, " ".join(words))
            else:
                origins.set(path, draw(values(1)))
        else:
            continue
        touched.add(path)
    return new, touched, origins


def under(path, touched):
    return any(path[: len(t)] == t for t in touched)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.data())
def test_random_edits_read_back_and_keep_every_other_line(data):
    text, old, owners = data.draw(yaml_files())
    new, touched, origins = data.draw(changes(old))
    try:
        result = update_yaml_text(text, new)
    except ValueError as e:
        # Only a merge or an alias may refuse, and the refusal names the construct.
        assert re.search(r"an alias|a merge key", str(e)), (str(e), text)
        return
    assert same(yaml.safe_load(result), new), result
    if same(old, new):
        assert result is text
    lines = set(result.replace("\r\n", "\n").split("\n"))
    for line in text.replace("\r\n", "\n").split("\n"):
        tags = re.findall(r"# ([cL]\d+)$", line)
        if not tags:
            continue
        owner = owners[tags[0]]
        # A flow collection's line changes with any of its entries.
        flow = "[" in line or "{" in line
        if under(owner, touched) or (flow and any(t[: len(owner)] == owner for t in touched)):
            continue
        if " *s" in line:
            continue  # an alias is written out when its anchor takes a new value
        # A line that no change reaches stays byte for byte.
        assert line in lines, (line, text, result)
    # Each comment stays unless the key or item it belongs to went; so do the byte-order mark
    # and CRLF.
    for tag, owner in owners.items():
        if origins.kept(owner):
            assert f"# {tag}" in result, (tag, text, result)
    assert result.startswith("\ufeff") == text.startswith("\ufeff")
    if "\r\n" in text:
        assert result.count("\n") == result.count("\r\n")


# ---- the constructs, one by one ---------------------------------------------------------

CONFIG = """\
# Server settings
server:
  # Do not raise workers above 8 (see ticket OPS-123)
  workers: 4
  port: 9000   # the public port
  hosts: [a, b]
  tls_cert: /etc/x.pem

name: 'demo'
note: "say \\"hi\\""
desc: |
  line one
  line two
fold: >-
  folded text
items:
  - one
  # about two
  - two   # second
  - three
base: &b {x: 1, y: 2}
derived:
  <<: *b
  z: 3
"""


def edited(change, text=CONFIG):
    data = yaml.safe_load(text)
    change(data)
    return update_yaml_text(text, data), data


def diff(before, after):
    import difflib

    return [line for line in difflib.ndiff(before.splitlines(), after.splitlines())
            if line[:1] in "+-"]


@pytest.mark.parametrize(
    "change, removed, added",
    [
        (lambda d: d["server"].update(port=9001),
         ["  port: 9000   # the public port"], ["  port: 9001   # the public port"]),
        (lambda d: d.update(name="it's"), ["name: 'demo'"], ["name: 'it''s'"]),
        (lambda d: d.update(note="new"), ['note: "say \\"hi\\""'], ['note: "new"']),
        (lambda d: d.update(desc="three\nfour\n"), ["  line one", "  line two"],
         ["  three", "  four"]),
        (lambda d: d.update(fold="other text"), ["  folded text"], ["  other text"]),
        (lambda d: d["server"].pop("workers"),
         ["  # Do not raise workers above 8 (see ticket OPS-123)", "  workers: 4"], []),
        (lambda d: d["items"].pop(1), ["  # about two", "  - two   # second"], []),
        (lambda d: d["items"].append("four"), [], ["  - four"]),
        (lambda d: d["items"].insert(0, "zero"), [], ["  - zero"]),
        (lambda d: d["server"]["hosts"].append("c"), ["  hosts: [a, b]"], ["  hosts: [a, b, c]"]),
        (lambda d: d["derived"].update(x=5), [], ["  x: 5"]),
        (lambda d: d["server"].update(extra={"a": 1}), [], ["  extra:", "    a: 1"]),
        (lambda d: (d["base"].update(x=7), d["derived"].update(x=7)),
         ["base: &b {x: 1, y: 2}"], ["base: &b {x: 7, y: 2}"]),
        (lambda d: d["base"].update(x=7), ["base: &b {x: 1, y: 2}", "  <<: *b"],
         ["base: &b {x: 7, y: 2}", "  <<: {x: 1, y: 2}"]),
    ],
    ids=["plain", "single", "double", "literal", "folded", "remove-key", "remove-item",
         "append", "insert-first", "flow-list", "override-merged", "new-nested", "at-anchor", "anchor-alone"],
)
def test_one_change_touches_only_its_lines(change, removed, added):
    result, data = edited(change)
    assert same(yaml.safe_load(result), data)
    changes = diff(CONFIG, result)
    assert sorted(changes) == sorted(["- " + line for line in removed] +
                                     ["+ " + line for line in added])


def test_new_key_goes_where_the_data_order_puts_it():
    text = "a: 1\n# about c\nc: 3\n"
    assert update_yaml_text(text, {"a": 1, "b": 2, "c": 3}) == "a: 1\nb: 2\n# about c\nc: 3\n"
    assert update_yaml_text(text, {"z": 0, "a": 1, "c": 3}) == "z: 0\na: 1\n# about c\nc: 3\n"


@pytest.mark.parametrize(
    "text, data, expected",
    [
        ("\ufeffa: 1\r\nb: [1, 2]\r\n", {"a": 2, "b": [1, 2]}, "\ufeffa: 2\r\nb: [1, 2]\r\n"),
        ("--- # doc\na: 1\n...\n", {"a": 2}, "--- # doc\na: 2\n...\n"),
        ("a: !!str 5\n", {"a": "6"}, "a: '6'\n"),
        ("a: &x 1\nb: *x\n", {"a": 1, "b": 2}, "a: &x 1\nb: 2\n"),
        ("a: &x 1\nb: *x\n", {"a": 2, "b": 2}, "a: &x 2\nb: *x\n"),
        ("a: &x 1\nb: *x\n", {"a": 2, "b": 1}, "a: &x 2\nb: 1\n"),
        ("- a: 1\n  b: 2\n", [{"b": 2}], "- b: 2\n"),
        ("- a: 1\n  b: 2\n", [{"a": 1}], "- a: 1\n"),
        ("a:\n  b: 1\n", {"a": {}}, "a: {}\n"),
        ("a: 1\n", {"a": {"b": [1, 2]}}, "a:\n  b:\n  - 1\n  - 2\n"),
        ("a:\n  b: 1\n", {"a": 5}, "a: 5\n"),
        ("a:\n", {"a": 1}, "a: 1\n"),
        ("a: 1", {"a": 1, "b": 2}, "a: 1\nb: 2\n"),
        ("a: x\n", {"a": "x\ny"}, 'a: "x\\ny"\n'),
        ("a: |\n  x\nb: 1\n", {"a": "  y\n", "b": 1}, 'a: "  y\\n"\nb: 1\n'),
        ("", {"a": 1}, "a: 1\n"),
        ("# only a comment\n", {"a": 1}, "# only a comment\na: 1\n"),
        ("a: |-\n  # text\n# c\nb: 1\nc: 2\n", {"a": "# text", "c": 2},
         "a: |-\n  # text\nc: 2\n"),
        ("名前: 中😀é  # 注\nb: 1\n", {"名前": "中😀é", "b": 2}, "名前: 中😀é  # 注\nb: 2\n"),
        ("a: &x [1, 2]\nb: [*x, 3]\nc: 😀\n", {"a": [1, 2], "b": [[1, 2], 3], "c": "x"},
         "a: &x [1, 2]\nb: [*x, 3]\nc: x\n"),
        ("a: " + "[" * 120 + "1" + "]" * 120 + "\nb: 1\n",
         {"a": [[[1]]], "b": 1}, "a: [[[1]]]\nb: 1\n"),
    ],
    ids=["bom-crlf", "markers", "tag", "alias-alone", "anchor-and-alias", "anchor-only",
         "inline-first-key", "inline-last-key", "emptied", "scalar-to-block", "block-to-scalar",
         "empty-value", "no-final-break", "line-break-in-plain", "block-needs-indicator",
         "empty-text", "comment-only", "hash-line-in-block-text", "wide-characters-before",
         "alias-in-flow", "deep"],
)
def test_constructs(text, data, expected):
    result = update_yaml_text(text, data)
    assert result == expected
    assert same(yaml.safe_load(result), data)


FOLDED = """\
a: >
  the quick brown
  fox jumps over
  the lazy dog

  and then
  it slept
b: 1
"""
LONG = " ".join(["word"] * 30)


@pytest.mark.parametrize(
    "text, data, expected",
    [
        ("a: 1  # keep me\n? b\n: 2\n", {"a": 1}, "a: 1  # keep me\n"),
        ("a:  # c\n  b: 1\n", {"a": 5}, "a: 5  # c\n"),
        ("a:  # c\n  - 1\n", {"a": {}}, "a: {}  # c\n"),
        ("a: 1  # c\nb: 2\n", {"a": {"x": 1}, "b": 2}, "a:  # c\n  x: 1\nb: 2\n"),
        ("a: |  # c\n  text\n", {"a": 5}, "a: 5  # c\n"),
        ("a: [  # c\n  1,\n  2\n]\n", {"a": 5}, "a: 5  # c\n"),
        ("a: &s |-  # c\n  text\n", {"a": [None]}, "a: &s  # c\n  - null\n"),
        ("--- # doc\na: 1\n", {"b": 2}, "--- # doc\nb: 2\n"),
        ("\ufeffa: 1\nb: 2\n", {"b": 2}, "\ufeffb: 2\n"),
        ("\ufeffa: 1\n", {"z": 0, "a": 1}, "\ufeffz: 0\na: 1\n"),
        ("a: 1\n? b\n", {"a": 1, "b": None, "c": 2}, "a: 1\n? b\nc: 2\n"),
        ("a:\n  x: 1\n  # y: 2\nb: 1\nc: 2\n", {"a": {"x": 1}, "c": 2},
         "a:\n  x: 1\n  # y: 2\nc: 2\n"),
        ("a: [\n  1,  # one\n  2,  # two\n]\n", {"a": [1, 2, 3]},
         "a: [\n  1,  # one\n  2,  # two\n  3,\n]\n"),
        ("a: [\n  1,  # one\n  2,  # two\n]\n", {"a": [2]}, "a: [\n  2,  # two\n]\n"),
        ("a: [\n  1,\n  2\n]\n", {"a": [0, 1, 2]}, "a: [\n  0,\n  1,\n  2\n]\n"),
        ("a: {\n  x: 1,  # one\n  y: 2  # two\n}\n", {"a": {"x": 1, "y": 2, "z": 3}},
         "a: {\n  x: 1,  # one\n  y: 2,  # two\n  z: 3\n}\n"),
        ("a: {\n  x: 1,  # one\n  y: 2  # two\n}\n", {"a": {"x": 1}}, "a: {\n  x: 1,  # one\n}\n"),
        ("a: [1, 2]  # c\n", {"a": [1, 2, 3]}, "a: [1, 2, 3]  # c\n"),
        ("a: {x: 1, y: 2}  # c\n", {"a": {"y": 2}}, "a: {y: 2}  # c\n"),
        ("a: [x: 1]\n", {"a": [{"x": 1, "y": 2}]}, "a: [{x: 1, y: 2}]\n"),
        (FOLDED, {"a": "the quick brown fox jumps over the lazy cat\nand then it slept\n", "b": 1},
         FOLDED.replace("dog", "cat")),
        ("a: >\n  x\n", {"a": "one\n\ntwo\n"}, "a: >\n  one\n\n\n  two\n"),
        ("a: 1\n", {"a": 1, "b": LONG}, f"a: 1\nb: {LONG}\n"),
        ("a: &x 1\nb: *x\nc: *x\n", {"b": 1, "c": 1}, "b: &x 1\nc: *x\n"),
        ("a: &x\n  k: 1\nb: *x  # c\nc: *x\n", {"b": {"k": 1}, "c": {"k": 1}},
         "b: &x  # c\n  k: 1\nc: *x\n"),
        ("base: &b {x: 1}\nd:\n  <<: *b\n  y: 2\n", {"d": {"x": 1, "y": 2}},
         "d:\n  <<: &b {x: 1}\n  y: 2\n"),
    ],
    ids=["explicit-key-removed", "key-line-to-scalar", "key-line-emptied", "scalar-to-block",
         "block-scalar-header", "flow-bracket-line", "anchored-to-block", "after-document-start",
         "bom-first-removed", "bom-insert-first", "after-trailing-explicit-key",
         "commented-out-lines-of-block-above", "flow-lines-append", "flow-lines-remove",
         "flow-lines-insert-first", "flow-lines-add-key", "flow-lines-remove-key",
         "flow-one-line-append", "flow-one-line-remove-key", "flow-not-in-place",
         "folded-one-word", "folded-paragraphs", "long-string-unwrapped", "anchor-to-first-alias",
         "anchored-block-to-first-alias", "anchor-to-merge"],
)
def test_comments_and_layout_survive(text, data, expected):
    result = update_yaml_text(text, data)
    assert result == expected
    assert same(yaml.safe_load(result), data)


def test_nothing_changed_gives_the_text_itself():
    text = "b: 1\na: [x, y]  # c\n"
    assert update_yaml_text(text, {"a": ["x", "y"], "b": 1}) is text


def test_refusals_name_the_construct():
    text = "base: &b {x: 1}\nd:\n  <<: *b\n  y: 2\n"
    with pytest.raises(ValueError, match=r"cannot edit d in place: a merge key at line 3"):
        update_yaml_text(text, {"base": {"x": 1}, "d": {"y": 2}})
    with pytest.raises(yaml.YAMLError):
        update_yaml_text("a: b: c\n", {"a": 1})
