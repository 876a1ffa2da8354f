"""A commented dump, written to a file and read back, gives the instance it was made from."""

import itertools
from typing import Dict, List, Literal, Optional, Union

import yaml
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st
from pydantic import Field, create_model

from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode


class Leafy(ConfigLeaf):
    root: str


class Amount(ConfigLeaf):
    root: float


class Child(ConfigNode):
    text: str
    number: int
    ratio: float
    flag: bool
    maybe: Optional[str] = None
    leaf: Leafy
    items: List[str] = []
    mapping: Dict[str, int] = {}


class Disk(ConfigNode):
    kind: Literal["disk"] = "disk"
    path: str
    child: Child


class Bucket(ConfigNode):
    kind: Literal["s3"] = "s3"
    name: str


class Root(ConfigNode):
    name: str
    child: Child
    storage: Union[Disk, Bucket] = Field(discriminator="kind")
    children: List[Child] = []
    by_name: Dict[str, Child] = {}
    amount: Amount
    note: Optional[str] = None
    count: int = 0


class RootLeaf(ConfigLeaf):
    root: Root


DOCUMENTED = [Leafy, Amount, Child, Disk, Bucket, Root, RootLeaf]

# What PyYAML itself writes and reads back: no lone surrogates, and none of the line breaks
# that its quoted scalars fold away (U+0085, U+2028, U+2029).
VALUE_CHARS = st.characters(exclude_categories=("Cs",), exclude_characters="\x85\u2028\u2029")
# What may stand in a comment line: printable to a YAML reader and no line break but "\n".
COMMENT_CHARS = st.one_of(
    st.characters(exclude_categories=("Cs", "Cc"), exclude_characters="\u2028\u2029\ufffe\uffff"),
    st.sampled_from("\n\t\\ #:'\"-"),
)

words = st.text(alphabet="abcdefghij \\", min_size=1, max_size=12)
long_text = st.lists(words, min_size=20, max_size=40).map(" ".join)
multi_line = st.lists(st.text(alphabet=VALUE_CHARS, max_size=30), min_size=2, max_size=5).map(
    lambda parts: "\n".join(parts)
)
texts = st.one_of(st.text(alphabet=VALUE_CHARS, max_size=60), long_text, multi_line,
                  st.sampled_from(["", " ", "yes", "null", "1.5", "- x", "# y", "a: b", "'", '"',
                                   "child", "leaf", "kind", "storage"]))
# Equality needs no NaN; infinities must survive the dump's JSON step, which writes them as null.
floats = st.floats(allow_nan=False)
comment_texts = st.text(alphabet=COMMENT_CHARS, max_size=80)

children = st.builds(
    Child,
    text=texts,
    number=st.integers(),
    ratio=floats,
    flag=st.booleans(),
    maybe=st.none() | texts,
    leaf=st.builds(Leafy, texts),
    items=st.lists(texts, max_size=3),
    mapping=st.dictionaries(texts, st.integers(), max_size=3),
)
storages = st.one_of(
    st.builds(Disk, path=texts, child=children),
    st.builds(Bucket, name=texts),
)
roots = st.builds(
    Root,
    name=texts,
    child=children,
    storage=storages,
    children=st.lists(children, max_size=2),
    by_name=st.dictionaries(texts, children, max_size=2),
    amount=st.builds(Amount, floats),
    note=st.none() | texts,
    count=st.integers(),
)
instances = st.one_of(roots, roots.map(RootLeaf), children, storages)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    instance=instances,
    titles=st.lists(comment_texts, min_size=len(DOCUMENTED), max_size=len(DOCUMENTED)),
    docs=st.lists(st.none() | comment_texts, min_size=len(DOCUMENTED), max_size=len(DOCUMENTED)),
    indent=st.sampled_from([2, 4]),
)
def test_commented_dump_reads_back_equal(tmp_path_factory, instance, titles, docs, indent):
    saved = [(cls, cls.model_config.get("title"), cls.__doc__) for cls in DOCUMENTED]
    try:
        for cls, title, doc in zip(DOCUMENTED, titles, docs):
            cls.model_config["title"] = title
            cls.__doc__ = doc
        text = instance.model_dump_yaml(comment=True, indent=indent)
    finally:
        for cls, title, doc in saved:
            if title is None:
                cls.model_config.pop("title", None)
            else:
                cls.model_config["title"] = title
            cls.__doc__ = doc
    path = tmp_path_factory.mktemp("dump") / "config.yaml"
    path.write_text(text, encoding="utf-8")
    assert type(instance).model_validate_yaml(path) == instance


# ---- random model shapes, hostile text everywhere ---------------------------------------------

# Characters and pieces that Python, PyYAML's writer and its reader each see differently: Unicode
# spaces, every YAML line break, characters YAML refuses, indicators and keywords. Values hold no
# lone surrogates: pydantic's JSON serialiser refuses them with its own error before any YAML.
HOSTILE_CHARS = (
    "\u00a0\u3000\u2003\u202f\u1680\r\n\x85\u2028\u2029\t\x00\x07\x0b\x0c\x1b\x1f\x7f\x80"
    "\x9f\ufeff\ufffe\uffff :#'\"-?&*!|>%@`{}[],\\"
)
HOSTILE_PIECES = ["\r\n", "yes", "no", "null", "~", "true", "on", "1.5", ": ", " #", "# ", "- ",
                  "? ", "---", "...", "  ", "k: v", "中文", "&a", "*a", "!!str", "'", '"']


def hostile_text(surrogates):
    chars = st.characters() if surrogates else st.characters(exclude_categories=("Cs",))
    piece = st.one_of(chars, st.sampled_from(HOSTILE_CHARS), st.sampled_from(HOSTILE_PIECES))
    short = st.lists(piece, max_size=12).map("".join)
    # Past the writer's line width and its 128-character limit for simple keys.
    long = st.lists(st.sampled_from(["word", " ", "\u00a0", "x" * 20, ": ", "\t", "\u2028"]),
                    min_size=30, max_size=60).map("".join)
    return st.one_of(short, short, long)


VALUES = hostile_text(surrogates=False)
COMMENTS = hostile_text(surrogates=True)
# Field names in every form the writer gives a key: quoted, double-quoted with escapes, as a
# complex key, or plain with characters Python calls space.
NAME_FORMS = ["f{}", "yes", "null", "on", "~", "", "tab\t{}", "k" * 130 + "{}", "a: b{}", "#{}",
              " lead{}", "{} trail ", "中文\u3000{}", "x\u00a0{}", "nel\x85{}", "q'\"{}", "- {}",
              "cr\r{}", "{}" + " word" * 30]
ALIAS_FORMS = ["alias{}", "Alias-{}", " {} ", "a: {}", "#{}", "null", "k" * 129 + "{}"]
classes = itertools.count()


def document(draw, cls):
    cls.__doc__ = draw(st.none() | COMMENTS)
    title = draw(st.none() | COMMENTS)
    if title is not None:
        cls.model_config["title"] = title
    return cls


class Shape:
    """A model class drawn at random, and how to draw instances of it."""

    def __init__(self, cls, draw_value):
        self.cls, self.draw_value = cls, draw_value


def unique(used, form, index):
    name = form.format(index)
    return name if name not in used else f"{name}{index}"


def field_kind(draw, depth):
    """(annotation, Field or None, how to draw a value) for one field."""
    kinds = ["str", "int", "float", "bool", "optional", "list", "dict", "leaf"]
    if depth < 3:
        kinds += ["node", "node", "optional node", "list of nodes", "dict of nodes", "union",
                  "leaf of node"]
    kind = draw(st.sampled_from(kinds))
    if kind == "str":
        return str, None, lambda d: d(VALUES)
    if kind == "int":
        return int, None, lambda d: d(st.integers())
    if kind == "float":
        return float, None, lambda d: d(st.floats(allow_nan=False))
    if kind == "bool":
        return bool, None, lambda d: d(st.booleans())
    if kind == "optional":
        return Optional[str], None, lambda d: d(st.none() | VALUES)
    if kind == "list":
        return List[str], None, lambda d: d(st.lists(VALUES, max_size=3))
    if kind == "dict":
        return Dict[str, str], None, lambda d: d(st.dictionaries(VALUES, VALUES, max_size=3))
    if kind == "leaf":
        leaf = document(draw, create_model(f"Leaf{next(classes)}", __base__=ConfigLeaf,
                                           root=(str, ...)))
        return leaf, None, lambda d: leaf(d(VALUES))
    if kind == "union":
        members = [node_shape(draw, depth + 1, tag=tag) for tag in ("a", "b")]
        annotation = Union[members[0].cls, members[1].cls]
        return (annotation, Field(discriminator="kind"),
                lambda d: d(st.sampled_from(members)).draw_value(d))
    inner = node_shape(draw, depth + 1)
    if kind == "node":
        return inner.cls, None, inner.draw_value
    if kind == "optional node":
        return (Optional[inner.cls], None,
                lambda d: None if d(st.booleans()) else inner.draw_value(d))
    if kind == "list of nodes":
        return (List[inner.cls], None,
                lambda d: [inner.draw_value(d) for _ in range(d(st.integers(0, 2)))])
    if kind == "dict of nodes":
        return (Dict[str, inner.cls], None,
                lambda d: {d(VALUES): inner.draw_value(d) for _ in range(d(st.integers(0, 2)))})
    leaf = document(draw, create_model(f"Wrap{next(classes)}", __base__=ConfigLeaf,
                                       root=(inner.cls, ...)))
    return leaf, None, lambda d: leaf(inner.draw_value(d))


def node_shape(draw, depth, tag=None):
    fields, drawers, used = {}, {}, set()
    if tag is not None:
        fields["kind"] = (Literal[tag], tag)
        used.add("kind")
    for index in range(draw(st.integers(1 if depth == 0 else 0, 4))):
        name = unique(used, draw(st.sampled_from(NAME_FORMS)), index)
        used.add(name)
        annotation, info, draw_value = field_kind(draw, depth)
        if draw(st.integers(0, 4)) == 0:
            alias = unique(used, draw(st.sampled_from(ALIAS_FORMS)), index)
            used.add(alias)
            info = Field(alias=alias) if info is None else Field(alias=alias, discriminator="kind")
        fields[name] = (annotation, ...) if info is None else (annotation, info)
        drawers[name] = draw_value
    cls = document(draw, create_model(f"Node{next(classes)}", __base__=ConfigNode, **fields))
    cls.model_config["populate_by_name"] = True
    cls.model_rebuild(force=True)
    return Shape(cls, lambda d: cls(**{name: drawer(d) for name, drawer in drawers.items()}))


@st.composite
def random_trees(draw):
    root = node_shape(draw, 0)
    instance = root.draw_value(draw)
    if draw(st.booleans()):
        wrap = document(draw, create_model(f"Root{next(classes)}", __base__=ConfigLeaf,
                                           root=(root.cls, ...)))
        instance = wrap(instance)
    return instance


@settings(max_examples=150, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(instance=random_trees(), indent=st.sampled_from([None, 1, 2, 3, 4, 7, 9, 10, 100]),
       by_alias=st.booleans())
def test_random_shapes_with_hostile_text_read_back(tmp_path_factory, instance, indent, by_alias):
    cls = type(instance)
    # What PyYAML alone cannot carry is not the dump's to mend.
    try:
        plain = yaml.safe_load(yaml.safe_dump(instance.model_dump(mode="json", by_alias=by_alias)))
        assume(cls.model_validate(plain) == instance)
    except yaml.YAMLError:
        assume(False)
    text = instance.model_dump_yaml(comment=True, indent=indent, by_alias=by_alias)
    # Nothing of the comments reads as data, and the data are the dump's own (infinities kept).
    assert yaml.safe_load(text) == instance.model_dump(mode="json", by_alias=by_alias)
    path = tmp_path_factory.mktemp("dump") / "config.yaml"
    path.write_text(text, encoding="utf-8")
    assert cls.model_validate_yaml(path) == instance
