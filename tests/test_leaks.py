"""Repeated operations leave the interpreter's allocated memory blocks flat.

Each operation is a zero-argument callable in OPERATIONS; other modules' operations join the
table as further entries. Every one runs 10,000 times after a warm-up of 200 runs, with a
`gc.collect()` before each reading of `sys.getallocatedblocks()`. The bound is a growth below
1,000 blocks: a leak of one object per call shows as 10,000 blocks or more, while the caches that
the interpreter and the libraries fill on the way stay well below it.

`sys.getallocatedblocks()` counts the small-object allocator's blocks (up to 512 bytes), so the
inputs are kept small enough for every object that a call creates to be counted.
"""

import gc
import inspect
import sys
import types

import pytest
from pydantic import Field

from tavrin import ConfigNode, utils
from tavrin.utils import ValidationResult, YamlResponse

RUNS = 10_000
WARM_UP = 200
BOUND = 1_000


def growth(operation):
    for _ in range(WARM_UP):
        operation()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(RUNS):
        operation()
    gc.collect()
    return sys.getallocatedblocks() - before


def call(fn, *args, **kwargs):
    return lambda: fn(*args, **kwargs)


def fails(error, fn, *args, **kwargs):
    """A call that must raise `error`."""

    def operation():
        try:
            fn(*args, **kwargs)
        except error:
            return
        raise AssertionError(f"{fn!r} did not raise {error.__name__}")

    return operation


def with_module_attribute(module, name, value, operation):
    """Runs `operation` while `module.name` is `value` (deleted when value is None)."""

    def run():
        saved = vars(module).get(name)
        if value is None:
            delattr(module, name)
        else:
            setattr(module, name, value)
        try:
            operation()
        finally:
            setattr(module, name, saved)

    return run


def with_low_recursion_limit(operation, headroom=40):
    """Runs `operation` with only `headroom` levels left, so RecursionError comes quickly."""

    def run():
        depth, frame = 0, sys._getframe()
        while frame is not None:
            depth, frame = depth + 1, frame.f_back
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(depth + headroom)
        try:
            operation()
        finally:
            sys.setrecursionlimit(limit)

    return run


TEXT = "\n    Title 标题\n\n    body line\n        deeper\u3000\n    "
NESTED = {"a": [1, 2.5, True, "s", None, (1,)], "b": {"c": [[1], {"d": "e"}]}}
DEEP = []
for _ in range(100):
    DEEP = [DEEP]
FAKE_RE = types.SimpleNamespace(search=lambda pattern, line: types.SimpleNamespace(start=lambda: 2))


class DictWithItems(dict):
    def items(self):
        return [("k", 1), ("l", [2.0])]


def schema_handler(core_schema):
    return {"type": "object"}


def failing_handler(core_schema):
    raise LookupError("handler")


class Failing(ConfigNode):
    @classmethod
    def get_title(cls):
        raise RuntimeError("title")


class Loop(ConfigNode):
    @classmethod
    def get_title(cls):
        return cls.get_comment()


class Item(ConfigNode):
    """An item."""

    title: str = "t"
    doc: str = "d"


class Listing(ConfigNode):
    """A listing."""

    items: list[Item] = Field(default_factory=lambda: [Item(), Item()], alias="the-items",
                              description="The items.")
    named: dict[str, Item] = Field(default_factory=lambda: {"a": Item()}, description="By name.")


NODE = ConfigNode()
LISTING = Listing()
convert = utils.convert_text_to_comment
remove = utils.remove_intent_of_text
blank = utils.get_blank_repr_for_field

OPERATIONS = [
    # tavrin.utils: the text helpers
    pytest.param(call(convert, TEXT, 2, 3), id="convert_text_to_comment"),
    pytest.param(call(convert, comment_text="a\r\nb", indent=4), id="convert_text_to_comment keywords"),
    pytest.param(call(convert, " \n ", 2), id="convert_text_to_comment blank"),
    pytest.param(fails(AttributeError, convert, None, 2), id="convert_text_to_comment None"),
    pytest.param(fails(TypeError, convert, "x", 2.5, 1), id="convert_text_to_comment float indent"),
    pytest.param(fails(TypeError, convert, "x", 2, None), id="convert_text_to_comment None level"),
    pytest.param(call(remove, TEXT), id="remove_intent_of_text"),
    pytest.param(call(remove, "  one line  "), id="remove_intent_of_text one line"),
    pytest.param(call(remove, "a\u2028  b\x85\r\n c"), id="remove_intent_of_text boundaries"),
    pytest.param(fails(AttributeError, remove, 5), id="remove_intent_of_text int"),
    pytest.param(with_module_attribute(utils, "re", FAKE_RE, call(remove, TEXT)),
                 id="remove_intent_of_text replaced re"),
    pytest.param(with_module_attribute(utils, "re", None, fails(NameError, remove, TEXT)),
                 id="remove_intent_of_text deleted re"),
    pytest.param(call(blank, NESTED), id="get_blank_repr_for_field"),
    pytest.param(call(blank, DictWithItems()), id="get_blank_repr_for_field dict subclass"),
    pytest.param(call(blank, 7), id="get_blank_repr_for_field scalar"),
    pytest.param(with_low_recursion_limit(fails(RecursionError, blank, DEEP)),
                 id="get_blank_repr_for_field recursion error"),
    # tavrin.utils: the records
    pytest.param(call(ValidationResult, result=False, detail=[{"type": "missing"}]),
                 id="ValidationResult"),
    pytest.param(call(YamlResponse, data={"a": 1}, yaml="a: 1\n"), id="YamlResponse"),
    pytest.param(call(ValidationResult.__get_pydantic_json_schema__, {"type": "any"}, schema_handler),
                 id="ValidationResult schema hook"),
    pytest.param(fails(LookupError, ValidationResult.__get_pydantic_json_schema__, {"type": "any"},
                       failing_handler), id="ValidationResult schema hook failing"),
    # the native function machinery
    pytest.param(fails(TypeError, convert), id="missing arguments"),
    pytest.param(fails(TypeError, convert, "a", 1, 2, 3), id="too many positional"),
    pytest.param(fails(TypeError, convert, "a", 1, unexpected=2), id="unexpected keyword"),
    pytest.param(fails(TypeError, convert, "a", 1, comment_text="b"), id="multiple values"),
    pytest.param(fails(TypeError, remove, **{"text": "a", "x" * 30: 1}), id="unexpected long keyword"),
    pytest.param(call(inspect.signature, convert), id="signature"),
    pytest.param(call(inspect.signature, ValidationResult.__get_pydantic_json_schema__),
                 id="signature of a bound classmethod"),
    pytest.param(lambda: (convert.__annotations__, convert.__defaults__, convert.__kwdefaults__,
                          convert.__globals__, convert.__dict__, convert.__doc__, repr(convert)),
                 id="attributes"),
    pytest.param(lambda: setattr(convert, "__defaults__", (0,)), id="replacing defaults"),
    pytest.param(call(ConfigNode.get_comment), id="classmethod"),
    pytest.param(lambda: NODE.title, id="property"),
    pytest.param(lambda: NODE.verify_constraints(), id="instance method"),
    pytest.param(fails(TypeError, NODE.verify_constraints, 1), id="instance method error"),
    pytest.param(fails(RuntimeError, Failing.get_comment), id="exception passing through"),
    pytest.param(with_low_recursion_limit(fails(RecursionError, Loop.get_comment)),
                 id="recursion through native methods"),
    # fields named like the metadata properties, and the described dump
    pytest.param(lambda: (LISTING.items[0].title, LISTING.items[0].doc), id="title and doc fields"),
    pytest.param(call(LISTING.model_dump_yaml, comment=True, describe=True, by_alias=True),
                 id="described dump"),
]


@pytest.mark.parametrize("operation", OPERATIONS)
def test_repeated_operation_leaves_memory_flat(operation):
    assert growth(operation) < BOUND
