"""A commented dump, written to a file and read back, gives the instance it was made from."""

from typing import Dict, List, Literal, Optional, Union

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from pydantic import Field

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
floats = st.floats(allow_nan=False, allow_infinity=False)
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
