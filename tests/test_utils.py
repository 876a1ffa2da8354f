"""tavrin.utils: the result records and the three text helpers.

The text helpers are checked against the plain Python versions of text_reference; hypothesis feeds both the same arbitrary text.
"""

import collections
import enum
import inspect
import json
import re
import sys

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st
from pydantic import BaseModel, Field, ValidationError

from tavrin import utils
from tavrin.utils import (
    ValidationResult,
    YamlResponse,
    convert_text_to_comment,
    get_blank_repr_for_field,
    remove_intent_of_text,
)

from placeholders import BOOL_BLANK, FLOAT_BLANK, INT_BLANK, STR_BLANK
from text_reference import (
    reference_convert_text_to_comment,
    reference_get_blank_repr_for_field,
    reference_remove_intent_of_text,
)

WHITESPACE = [chr(c) for c in range(sys.maxunicode + 1) if chr(c).isspace()]
LINE_BOUNDARIES = ["\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]


def outcome(fn, *args):
    """What a call gives: ("ok", result) or ("error", type, message)."""
    try:
        return ("ok", fn(*args))
    except Exception as e:  # noqa: BLE001 - the comparison is the point
        return ("error", type(e), str(e))


# Texts rich in what the helpers care about: every kind of whitespace and line boundary,
# characters of all three str widths, lone surrogates, and the odd character besides.
TRICKY = (
    WHITESPACE
    + ["\x1f", "\u200b", "\ufeff", "a", "b", "#", "é", "中", "\U0001d518", "\ud800", "\udfff"]
)
texts = st.text(st.sampled_from(TRICKY) | st.characters(), max_size=60)
indented_texts = st.lists(
    st.tuples(st.sampled_from(["", " ", "  ", "    ", "\t", "\u3000", " \xa0"]), texts),
    max_size=8,
).map(lambda parts: "".join(indent + body for indent, body in parts))


# ---- ValidationResult and YamlResponse ------------------------------------------------------


def pydantic_error(model, data):
    with pytest.raises(ValidationError) as info:
        model.model_validate(data)
    return info.value.errors()


def expected_example():
    class Gt(BaseModel):
        gt_int: int = Field(gt=42)

    class Required(BaseModel):
        is_required: int

    missing_url = pydantic_error(Required, {})[0]["url"]
    greater_url = pydantic_error(Gt, {"gt_int": 21})[0]["url"]
    return {
        "result": False,
        "detail": [
            {
                "type": "missing",
                "loc": ("is_required",),
                "msg": "Field required",
                "input": {
                    "list_of_ints": ["1", 2, "bad"],
                    "a_float": "not a float",
                    "recursive_model": {"lat": 4.2, "lng": "New York"},
                    "gt_int": 21,
                },
                "url": missing_url,
            },
            {
                "type": "greater_than",
                "loc": ("gt_int",),
                "msg": "Input should be greater than 42",
                "input": 21,
                "ctx": {"gt": 42},
                "url": greater_url,
            },
        ],
    }


def key_orders(value):
    """Every dict's key order, depth first: equal dicts with other orders compare unequal here."""
    if isinstance(value, dict):
        return [list(value)] + [order for v in value.values() for order in key_orders(v)]
    if isinstance(value, (list, tuple)):
        return [order for v in value for order in key_orders(v)]
    return []


class TestRecords:
    def test_fields_and_metadata(self):
        assert ValidationResult.__module__ == "tavrin.utils"
        assert YamlResponse.__module__ == "tavrin.utils"
        assert ValidationResult.__doc__ == "The result of validating a model instance."
        assert YamlResponse.__doc__ is None
        assert issubclass(ValidationResult, BaseModel) and issubclass(YamlResponse, BaseModel)
        assert {n: f.annotation for n, f in ValidationResult.model_fields.items()} == {
            "result": bool,
            "detail": list,
        }
        assert list(ValidationResult.model_fields) == ["result", "detail"]
        assert ValidationResult.model_fields["detail"].default_factory is list
        assert {n: f.annotation for n, f in YamlResponse.model_fields.items()} == {
            "data": dict,
            "yaml": str,
        }
        assert list(YamlResponse.model_fields) == ["data", "yaml"]
        assert ValidationResult.model_config == {} and YamlResponse.model_config == {}

    def test_detail_is_a_new_list_per_instance(self):
        first, second = ValidationResult(result=True), ValidationResult(result=True)
        assert first.detail == [] and second.detail == []
        assert first.detail is not second.detail

    @pytest.mark.parametrize(
        "model, data, missing",
        [
            (ValidationResult, {}, ("result",)),
            (ValidationResult, {"detail": []}, ("result",)),
            (YamlResponse, {"yaml": ""}, ("data",)),
            (YamlResponse, {"data": {}}, ("yaml",)),
            (YamlResponse, {}, ("data",)),
        ],
    )
    def test_required_fields(self, model, data, missing):
        errors = pydantic_error(model, data)
        assert {"type": "missing", "loc": missing} in [
            {"type": e["type"], "loc": e["loc"]} for e in errors
        ]

    def test_json_form_in_field_order(self):
        failed = ValidationResult(result=False, detail=[{"type": "missing"}])
        assert failed.model_dump_json() == '{"result":false,"detail":[{"type":"missing"}]}'
        response = YamlResponse(yaml="a: 1\n", data={"a": 1})
        assert response.model_dump_json() == '{"data":{"a":1},"yaml":"a: 1\\n"}'

    def test_schema_is_the_parents_plus_the_example(self):
        # The same model without the hook: what the parent implementation produces.
        class ValidationResult_(BaseModel):
            """The result of validating a model instance."""

            result: bool
            detail: list = Field(default_factory=list)

        plain = ValidationResult_.model_json_schema()
        plain["title"] = "ValidationResult"
        schema = ValidationResult.model_json_schema()
        example = schema.pop("example")
        assert schema == plain
        assert example == expected_example()
        # JSON turns the loc tuples into arrays
        assert json.loads(json.dumps(example))["detail"][1]["loc"] == ["gt_int"]
        assert "example" not in YamlResponse.model_json_schema()

    def test_example_urls_are_pydantics_own(self):
        detail = ValidationResult.model_json_schema()["example"]["detail"]
        assert re.fullmatch(r"https://errors\.pydantic\.dev/[0-9.]+/v/missing", detail[0]["url"])
        assert detail[0]["url"] == expected_example()["detail"][0]["url"]
        assert detail[1]["url"] == expected_example()["detail"][1]["url"]

    def test_schema_of_a_model_that_holds_one(self):
        class Report(BaseModel):
            outcome: ValidationResult

        definition = Report.model_json_schema()["$defs"]["ValidationResult"]
        assert definition["example"] == expected_example()

    def test_hook_passes_arguments_through_and_adds_a_fresh_example(self):
        calls = []

        def handler(core_schema):
            calls.append(core_schema)
            return {"type": "object", "from": core_schema}

        core = {"type": "any"}
        hook = ValidationResult.__get_pydantic_json_schema__
        first = hook(core, handler)
        assert calls == [core] and calls[0] is core
        assert list(first) == ["type", "from", "example"]
        assert first["example"] == expected_example()
        assert key_orders(first["example"]) == key_orders(expected_example())
        assert [entry["type"] for entry in first["example"]["detail"]] == ["missing", "greater_than"]

        # Each call builds its own copy: changing one leaves the next untouched.
        first["example"]["detail"][0]["input"]["list_of_ints"].append("changed")
        first["example"]["detail"].pop()
        first["example"]["result"] = True
        second = hook(core, handler)
        assert second["example"] == expected_example()
        generated = ValidationResult.model_json_schema()
        generated["example"]["detail"][1]["ctx"]["gt"] = 0
        assert ValidationResult.model_json_schema()["example"] == expected_example()

    def test_errors_of_the_parent_pass_through(self):
        failure = LookupError("from the handler")

        def handler(core_schema):
            raise failure

        with pytest.raises(LookupError) as info:
            ValidationResult.__get_pydantic_json_schema__({"type": "any"}, handler)
        assert info.value is failure
        # The parent takes its two parameters by position only: its own TypeError.
        with pytest.raises(TypeError, match="positional-only"):
            ValidationResult.__get_pydantic_json_schema__({"type": "any"}, handler=handler)


# ---- convert_text_to_comment ----------------------------------------------------------------


class TestConvertTextToComment:
    @pytest.mark.parametrize(
        "args, expected",
        [
            (("", 2, 3), ""),
            ((" \n \t\n  ", 2, 3), ""),
            (("\u3000\u2028\x1f", 4, 1), ""),
            (("a\n\nb", 2, 1), "  # a\n  # \n  # b"),
            (("  x  ", 4, -1), "# x"),
            (("  x  ", 4, 0), "# x"),
            (("x", 4), "# x"),
            (("one\r\ntwo", 2, 0), "# one\n# two"),
            (("x", -2, 3), "# x"),
            (("x", 3, 2), "      # x"),
            # Only "\n" splits: other boundaries stay inside their line unless at its ends.
            (("a\rb\x0bc\u2028d", 1, 1), " # a\rb\x0bc\u2028d"),
            (("\x85a\u2029\n\u2028b\x85", 0, 0), "# a\n# b"),
            (("  first  \n    second\t\n", 2, 2), "    # first\n    # second"),
            (("中文 注释\n\u3000第二行\u3000", 2, 1), "  # 中文 注释\n  # 第二行"),
        ],
    )
    def test_cases(self, args, expected):
        assert convert_text_to_comment(*args) == expected
        assert reference_convert_text_to_comment(*args) == expected

    @pytest.mark.parametrize("ws", WHITESPACE)
    def test_every_whitespace_character_is_stripped(self, ws):
        assert convert_text_to_comment(f"{ws}{ws}a{ws}b{ws}", 2, 1) == reference_convert_text_to_comment(
            f"{ws}{ws}a{ws}b{ws}", 2, 1
        )
        assert convert_text_to_comment(ws * 3, 2, 1) == ""

    def test_non_whitespace_lookalikes_stay(self):
        assert convert_text_to_comment("\u200ba\ufeff", 0) == "# \u200ba\ufeff"

    @given(text=texts | indented_texts, indent=st.integers(-3, 5), level=st.integers(-2, 4))
    @settings(max_examples=300, deadline=None)
    @example(text="\u3000a\u3000", indent=1, level=1)  # wide whitespace only at the ends
    @example(text="\U0001d518\n \xa0", indent=2, level=1)
    def test_matches_python(self, text, indent, level):
        result = convert_text_to_comment(text, indent, level)
        assert result == reference_convert_text_to_comment(text, indent, level)
        assert type(result) is str

    def test_arguments_by_keyword(self):
        assert convert_text_to_comment(indent_level=2, indent=1, comment_text="t") == "  # t"

    def test_str_subclass(self):
        class Text(str):
            pass

        result = convert_text_to_comment(Text(" a \n b "), 1, 1)
        assert result == " # a\n # b" and type(result) is str

    @pytest.mark.parametrize(
        "args",
        [
            (None, 2, 1),
            (5, 2, 1),
            (["a"], 2, 1),
            ("x", 2.5, 1),
            ("x", 2, 1.5),
            ("x", 2, None),
            ("x", None, 1),
            ("x", "ab", 1),
            ("x", 2, "1"),
            ("x", 10**30, 1),
            ("", 2.5, None),  # blank text: nothing else is looked at
            ("x", True, 3),
            ("x", 2, -(10**30)),
        ],
    )
    def test_odd_arguments_fail_like_python(self, args):
        assert outcome(convert_text_to_comment, *args) == outcome(reference_convert_text_to_comment, *args)

    def test_bytes_fail(self):
        with pytest.raises(TypeError):
            convert_text_to_comment(b" bytes ", 2, 1)

    def test_large_text(self):
        text = ("  line of text \u3000\n\n" * 200_000) + "中"
        assert convert_text_to_comment(text, 2, 3) == reference_convert_text_to_comment(text, 2, 3)


# ---- remove_intent_of_text ------------------------------------------------------------------


DOCSTRING = """
    Title of the thing.

    More text about it,
        indented deeper.
    """


class TestRemoveIntentOfText:
    @pytest.mark.parametrize(
        "text, expected",
        [
            (DOCSTRING, "Title of the thing.\nMore text about it,\n    indented deeper."),
            ("\n\n   only line  \n\n", "only line"),
            ("", ""),
            (" \t\n\u3000\n", ""),
            ("    a\n  b\n      c", "a\n  c"),
            ("    ab\n  cdefg", "ab\nefg"),
            ("Title\n    indented\n\n  more", "Title\n    indented\n  more"),
            ("\tx\n\ty", "x\ny"),  # a tab counts as one character
            ("    a\n    b   \n   \n", "a\nb"),
            ("  a\n  b\n      \n   ", "a\nb"),  # trailing blank pieces go with their breaks
            ("    a\n      \u3000b\n  \u3000", "a\n  \u3000b"),
        ],
    )
    def test_cases(self, text, expected):
        assert remove_intent_of_text(text) == expected
        assert reference_remove_intent_of_text(text) == expected

    @pytest.mark.parametrize("sep", LINE_BOUNDARIES + ["\n\r", "\r\r\n"])
    def test_every_line_boundary(self, sep):
        text = f"{sep}    a{sep}    b{sep}{sep}      c{sep}"
        assert remove_intent_of_text(text) == reference_remove_intent_of_text(text)
        assert remove_intent_of_text(text) == "a\nb\n  c"

    @pytest.mark.parametrize("ws", WHITESPACE)
    def test_every_whitespace_character(self, ws):
        text = f"{ws}{ws}a{ws}\n{ws}{ws}{ws}b\n{ws}{ws}\n{ws}c{ws}"
        assert remove_intent_of_text(text) == reference_remove_intent_of_text(text)

    def test_whitespace_that_does_not_break_lines(self):
        # \x1f and U+3000 are whitespace but not line boundaries.
        assert remove_intent_of_text("  a\x1f  b\u3000") == "a\x1f  b"

    def test_cut_characters_of_every_width(self):
        # The positional cut may remove the only wide characters: the result is narrow again.
        text = "    a\n\U0001d518\U0001d518\U0001d518\U0001d518bc\n中中中中d"
        result = remove_intent_of_text(text)
        assert result == reference_remove_intent_of_text(text) == "a\nbc\nd"

    @given(text=texts | indented_texts)
    @settings(max_examples=400, deadline=None)
    @example(text="    a\n  b\n      c")
    @example(text="\u3000\u3000x\n\u3000\u3000\u3000y\n\u3000")
    def test_matches_python(self, text):
        result = remove_intent_of_text(text)
        assert result == reference_remove_intent_of_text(text)
        assert type(result) is str

    def test_str_subclass(self):
        class Text(str):
            pass

        for value in [Text("  a\n  b"), Text("  a  ")]:
            result = remove_intent_of_text(value)
            assert result == reference_remove_intent_of_text(value) and type(result) is str

    @pytest.mark.parametrize("value", [None, 7, 2.5, ["a"], object()])
    def test_non_text_fails_like_python(self, value):
        assert outcome(remove_intent_of_text, value) == outcome(reference_remove_intent_of_text, value)
        assert outcome(remove_intent_of_text, value)[1] is AttributeError

    def test_large_text(self):
        text = "\n".join(f"    line {i}\n\n        deeper {i}  " for i in range(100_000))
        assert remove_intent_of_text(text) == reference_remove_intent_of_text(text)


# ---- get_blank_repr_for_field -------------------------------------------------------------


class Color(enum.IntEnum):
    RED = 1


class Mode(str, enum.Enum):
    FAST = "fast"


class TestGetBlankReprForField:
    @pytest.mark.parametrize(
        "value, expected",
        [
            (True, BOOL_BLANK),
            (False, BOOL_BLANK),
            (3, INT_BLANK),
            (0, INT_BLANK),
            (10**40, INT_BLANK),
            (2.5, FLOAT_BLANK),
            (float("nan"), FLOAT_BLANK),
            ("x", STR_BLANK),
            ("", STR_BLANK),
            (Color.RED, INT_BLANK),
            (Mode.FAST, STR_BLANK),
            ([1, "a", [2.0]], [INT_BLANK, STR_BLANK, [FLOAT_BLANK]]),
            ({"k": 1, "n": None}, {"k": INT_BLANK, "n": None}),
            ([], []),
            ({}, {}),
            ({1: True, (2, 3): [None, {"x": "y"}]}, {1: BOOL_BLANK, (2, 3): [None, {"x": STR_BLANK}]}),
        ],
    )
    def test_placeholders(self, value, expected):
        result = get_blank_repr_for_field(value)
        assert result == expected
        assert type(result) is type(expected)

    @pytest.mark.parametrize(
        "value",
        [None, (1, "a"), {1, 2}, frozenset(), b"bytes", 1j, object(), ValidationResult(result=True)],
    )
    def test_other_values_pass_through_as_they_are(self, value):
        assert get_blank_repr_for_field(value) is value
        assert get_blank_repr_for_field([value])[0] is value

    def test_containers_are_new_and_keep_order_and_keys(self):
        key = ("tuple", "key")
        source = {"b": 1, key: [True, (1, 2)], "a": {"z": 2.0, "y": None}}
        result = get_blank_repr_for_field(source)
        assert list(result) == ["b", key, "a"] and list(result["a"]) == ["z", "y"]
        assert next(k for k in result if k == key) is key
        assert result is not source and result["a"] is not source["a"]
        assert result[key][1] is source[key][1]
        assert source == {"b": 1, key: [True, (1, 2)], "a": {"z": 2.0, "y": None}}

    def test_subclasses_of_list_and_dict_give_plain_ones(self):
        class Items(list):
            def __iter__(self):  # Python iterates a list subclass through its __iter__
                return iter(list(list.__iter__(self))[::-1])

        class Mapping(dict):
            def items(self):
                return [("only", 1)]

        ordered = collections.OrderedDict([("b", 1), ("a", "x")])
        for value in [ordered, Items([1, "a", None]), Mapping(k="v")]:
            result = get_blank_repr_for_field(value)
            assert result == reference_get_blank_repr_for_field(value)
            assert type(result) in (list, dict)
        assert list(get_blank_repr_for_field(ordered)) == ["b", "a"]

    @pytest.mark.parametrize(
        "pairs",
        [[("k", 1, 2)], [("k",)], [5], ["ab"]],
    )
    def test_items_that_do_not_unpack(self, pairs):
        class Mapping(dict):
            def items(self):
                return pairs

        value = Mapping()
        assert outcome(get_blank_repr_for_field, value) == outcome(reference_get_blank_repr_for_field, value)

    def test_dict_edited_while_it_is_copied(self):
        # Keys with one hash are compared on insertion; the comparison edits the source dict.
        class Key:
            def __init__(self, name, source):
                self.name, self.source = name, source

            def __hash__(self):
                return 1

            def __eq__(self, other):
                self.source["late"] = 1
                return False

        def make():
            source = {}
            source[Key("a", source)] = 1
            source[Key("b", source)] = 2
            source.pop("late", None)
            return source

        native, reference = outcome(get_blank_repr_for_field, make()), outcome(
            reference_get_blank_repr_for_field, make()
        )
        assert native[0] == reference[0] == "error"
        assert native[1:] == reference[1:] == (RuntimeError, "dictionary changed size during iteration")

    def test_list_emptied_while_it_is_copied(self):
        class Key:
            def __init__(self, outer):
                self.outer = outer

            def __hash__(self):
                return 1

            def __eq__(self, other):
                self.outer.clear()
                return False

        def make():
            outer = []
            outer.extend([{Key(outer): 1, Key(outer): 2}, 3, "x"])
            return outer

        def shape(result):
            return [sorted(x.values()) if isinstance(x, dict) else x for x in result]

        native, reference = get_blank_repr_for_field(make()), reference_get_blank_repr_for_field(make())
        assert shape(native) == shape(reference) == [[INT_BLANK, INT_BLANK]]

    @given(
        value=st.recursive(
            st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text()
            | st.tuples(st.integers()),
            lambda children: st.lists(children) | st.dictionaries(st.text(max_size=3), children),
            max_leaves=30,
        )
    )
    @settings(max_examples=200, deadline=None)
    def test_matches_python(self, value):
        assert get_blank_repr_for_field(value) == reference_get_blank_repr_for_field(value)

    @pytest.mark.parametrize("kind", ["list", "dict"])
    def test_deep_nesting_gives_recursion_error_not_a_crash(self, kind):
        value = "leaf"
        for _ in range(10_000):
            value = [value] if kind == "list" else {"k": value}
        try:
            result = get_blank_repr_for_field(value)
        except RecursionError:
            pass
        else:
            for _ in range(10_000):
                result = result[0] if kind == "list" else result["k"]
            assert result == STR_BLANK
        # and the interpreter is fine afterwards
        assert get_blank_repr_for_field([[1]]) == [[INT_BLANK]]

    def test_moderate_nesting_works(self):
        value = 1
        for _ in range(200):
            value = [value]
        result = get_blank_repr_for_field(value)
        for _ in range(200):
            result = result[0]
        assert result == INT_BLANK

    def test_self_containing_list_gives_recursion_error(self):
        loop = [1]
        loop.append(loop)
        with pytest.raises(RecursionError):
            get_blank_repr_for_field(loop)


def test_helpers_are_functions_of_the_module():
    for name in ["convert_text_to_comment", "remove_intent_of_text", "get_blank_repr_for_field"]:
        fn = getattr(utils, name)
        assert fn.__module__ == "tavrin.utils" and fn.__name__ == name
        assert callable(fn) and inspect.signature(fn)
