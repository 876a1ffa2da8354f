"""The package's functions behave as Python functions of the same definition.

Each native function is compared with a Python `def` written with the same parameters: its
introspection, how it binds as a method, and the TypeError texts of wrong calls.
"""

import copy
import importlib
import inspect
import pickle
import traceback
import types
import typing

import pytest
from pydantic import BaseModel
from pydantic.json_schema import JsonSchemaValue

import tavrin
from tavrin import ConfigNode, utils
from tavrin.utils import ValidationResult

from node_docstrings import NODE_DOCSTRINGS

NativeFunction = type(utils.convert_text_to_comment)

MODULES = ["tavrin", "tavrin.node", "tavrin.leaf", "tavrin.utils", "tavrin.cli", "tavrin.decorators"]


def unwrap(value):
    """The native functions a class attribute holds: plain, or inside classmethod/property/..."""
    if isinstance(value, NativeFunction):
        return [value]
    if isinstance(value, (classmethod, staticmethod)):
        return unwrap(value.__func__)
    if isinstance(value, property):
        return [f for part in (value.fget, value.fset, value.fdel) for f in unwrap(part)]
    if hasattr(value, "wrapped") and type(value).__name__ == "PydanticDescriptorProxy":
        return unwrap(value.wrapped)
    return []


def package_functions():
    """Every native function reachable from the package's modules and classes, by qualname."""
    found = {}
    for name in MODULES:
        module = importlib.import_module(name)
        for value in list(vars(module).values()):
            for fn in unwrap(value):
                found.setdefault(fn.__qualname__, fn)
            if isinstance(value, type) and value.__module__ == name:
                for attr in vars(value).values():
                    for fn in unwrap(attr):
                        found.setdefault(fn.__qualname__, fn)
    return found


FUNCTIONS = package_functions()


def twin_of(fn):
    """A Python function with the same parameters, defaults and qualified name (body: pass)."""
    namespace, params, star = {}, [], False
    for i, p in enumerate(inspect.signature(fn).parameters.values()):
        text = p.name
        if p.kind is p.VAR_POSITIONAL:
            text, star = "*" + p.name, True
        elif p.kind is p.VAR_KEYWORD:
            text = "**" + p.name
        elif p.kind is p.KEYWORD_ONLY and not star:
            params.append("*")
            star = True
        if p.default is not p.empty:
            namespace[f"_default{i}"] = p.default
            text += f"=_default{i}"
        params.append(text)
    exec(f"def twin({', '.join(params)}): pass", namespace)
    twin = namespace["twin"]
    twin.__qualname__ = fn.__qualname__
    return twin


def type_error(fn, args, kwargs):
    try:
        fn(*args, **kwargs)
    except TypeError as e:
        return str(e)
    return None


def wrong_calls(fn):
    """Calls that the binding of `fn`'s parameters must refuse, by name."""
    params = list(inspect.signature(fn).parameters.values())
    positional = [p for p in params if p.kind is p.POSITIONAL_OR_KEYWORD]
    kwonly = [p for p in params if p.kind is p.KEYWORD_ONLY]
    required_kw = {p.name: object() for p in kwonly if p.default is p.empty}
    all_kw = {p.name: object() for p in kwonly}
    n = len(positional)
    args = [object() for _ in range(n + 3)]
    calls = {
        "no arguments": ((), {}),
        "first argument only": (args[:1], {}),
        "one positional short": (args[: max(n - 1, 0)], required_kw),
        "one positional too many": (args[: n + 1], required_kw),
        "three positional too many": (args[: n + 3], {}),
        "too many with keyword-only given": (args[: n + 1], all_kw),
        "unexpected keyword": (args[:n], {**required_kw, "unexpected": 1}),
        "unexpected keyword alone": ((), {"unexpected": 1}),
        "keyword-only missing": (args[:n], {}),
        "every keyword-only given, positionals missing": ((), all_kw),
    }
    if positional:
        calls["multiple values"] = (args[:1], {positional[0].name: 1, **required_kw})
        calls["multiple values, last one"] = (args[:n], {positional[-1].name: 1})
    return calls


def error_cases():
    cases = []
    for qualname, fn in sorted(FUNCTIONS.items()):
        seen = set()
        for case, (args, kwargs) in wrong_calls(fn).items():
            shape = (len(args), tuple(kwargs))
            if shape not in seen and type_error(twin_of(fn), args, kwargs) is not None:
                seen.add(shape)
                cases.append(pytest.param(fn, args, kwargs, id=f"{qualname}: {case}"))
    return cases


ERROR_CASES = error_cases()


def test_the_package_has_native_functions_of_every_shape():
    assert isinstance(utils.convert_text_to_comment, NativeFunction)
    kinds = {p.kind for fn in FUNCTIONS.values() for p in inspect.signature(fn).parameters.values()}
    assert {inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.VAR_POSITIONAL,
            inspect.Parameter.VAR_KEYWORD} <= kinds
    # every function has wrong calls to be refused
    assert {param.values[0].__qualname__ for param in ERROR_CASES} == set(FUNCTIONS)


# ---- introspection against Python functions ------------------------------------------------


# The Python definitions the package's functions stand for.
def convert_text_to_comment(comment_text: str, indent: int, indent_level: int = 0):
    """将普通文本转换为 yaml 文件中的注释"""


def remove_intent_of_text(text: str) -> str:
    """Remove the intent of text based on first non-blank character of the first line."""


def get_blank_repr_for_field(field_value: typing.Any):
    pass


class PyNode:
    @classmethod
    def get_title(cls) -> str:
        """Get the title of the class from the model_config attribute."""

    @property
    def title(self):
        """alias of get_title()"""

    def verify_constraints(self) -> None:
        """placeholder"""


class PyValidationResult:
    @classmethod
    def __get_pydantic_json_schema__(cls, *args, **kwargs) -> JsonSchemaValue:
        pass


PAIRS = [
    (utils.convert_text_to_comment, convert_text_to_comment, utils),
    (utils.remove_intent_of_text, remove_intent_of_text, utils),
    (utils.get_blank_repr_for_field, get_blank_repr_for_field, utils),
    (vars(ConfigNode)["get_title"].__func__, vars(PyNode)["get_title"].__func__, tavrin.node),
    (vars(ConfigNode)["title"].fget, vars(PyNode)["title"].fget, tavrin.node),
    (vars(ConfigNode)["verify_constraints"], vars(PyNode)["verify_constraints"], tavrin.node),
    (
        vars(ValidationResult)["__get_pydantic_json_schema__"].__func__,
        vars(PyValidationResult)["__get_pydantic_json_schema__"].__func__,
        utils,
    ),
]
PAIR_IDS = [native.__qualname__ for native, _, _ in PAIRS]


@pytest.mark.parametrize("native, python, module", PAIRS, ids=PAIR_IDS)
class TestIntrospection:
    def test_signature(self, native, python, module):
        assert inspect.signature(native) == inspect.signature(python)
        assert str(inspect.signature(native)) == str(inspect.signature(python))

    def test_attributes(self, native, python, module):
        assert isinstance(native, NativeFunction)
        assert native.__name__ == python.__name__
        assert native.__qualname__ == python.__qualname__.replace("PyNode", "ConfigNode").replace(
            "PyValidationResult", "ValidationResult"
        )
        assert native.__module__ == module.__name__
        assert native.__defaults__ == python.__defaults__
        assert native.__kwdefaults__ == python.__kwdefaults__
        assert native.__globals__ is vars(module)
        assert native.__dict__ == {}
        if python is not vars(PyNode)["verify_constraints"]:
            assert native.__doc__ == python.__doc__
        assert set(native.__annotations__) == set(python.__annotations__)
        assert repr(native).startswith(f"<function {native.__qualname__} at 0x")

    def test_type_hints(self, native, python, module):
        hints = typing.get_type_hints(native)
        assert set(hints) == set(python.__annotations__)
        assert hints == {k: (type(None) if v is None else v) for k, v in native.__annotations__.items()}


def test_docstring_of_verify_constraints():
    assert vars(ConfigNode)["verify_constraints"].__doc__ == NODE_DOCSTRINGS["verify_constraints"]


def test_string_annotations_resolve_through_the_module(monkeypatch):
    fn = utils.remove_intent_of_text
    monkeypatch.setattr(fn, "__annotations__", {"text": "ValidationResult", "return": "str"})
    assert typing.get_type_hints(fn) == {"text": ValidationResult, "return": str}
    assert inspect.signature(fn).parameters["text"].annotation == "ValidationResult"


# ---- writable attributes, as on Python functions -------------------------------------------


ASSIGNMENTS = [
    ("__name__", 5),
    ("__name__", "renamed"),
    ("__qualname__", None),
    ("__qualname__", "Some.where"),
    ("__defaults__", [1]),
    ("__defaults__", (7,)),
    ("__kwdefaults__", 1),
    ("__kwdefaults__", {"x": 1}),
    ("__annotations__", "text"),
    ("__annotations__", {"text": int}),
    ("__dict__", 1),
    ("__dict__", {"marker": 1}),
    ("__module__", "elsewhere"),
    ("__doc__", "new doc"),
    ("custom", 1),
]


@pytest.mark.parametrize("attr, value", ASSIGNMENTS)
def test_assignment_like_python(monkeypatch, attr, value):
    native = utils.remove_intent_of_text
    python = twin_of(native)

    def assign(fn):
        monkeypatch.setattr(fn, attr, getattr(fn, attr, None), raising=False)  # restored after
        try:
            setattr(fn, attr, value)
        except Exception as e:  # noqa: BLE001
            return type(e), str(e)
        return getattr(fn, attr)

    assert assign(native) == assign(python)


@pytest.mark.parametrize("attr", ["__doc__", "__module__", "__defaults__", "__kwdefaults__",
                                  "__annotations__", "__name__", "__qualname__", "__dict__"])
def test_deletion_like_python(monkeypatch, attr):
    native = utils.remove_intent_of_text
    python = twin_of(native)
    python.__doc__ = native.__doc__

    def delete(fn):
        monkeypatch.setattr(fn, attr, getattr(fn, attr))  # restored after
        try:
            delattr(fn, attr)
        except Exception as e:  # noqa: BLE001
            return type(e), str(e).replace("native_function", "function")
        return getattr(fn, attr)

    assert delete(native) == delete(python)
    assert utils.remove_intent_of_text("  a\n  b") == "a\nb"


@pytest.mark.parametrize("native", [utils.convert_text_to_comment, vars(ConfigNode)["verify_constraints"]],
                         ids=lambda fn: fn.__qualname__)
def test_copied_and_pickled_by_reference(native):
    assert copy.copy(native) is native
    assert copy.deepcopy({"f": [native]})["f"][0] is native
    assert pickle.loads(pickle.dumps(native)) is native


def test_function_of_a_classmethod_does_not_pickle_like_python():
    for fn in [vars(ConfigNode)["get_title"].__func__, vars(PyNode)["get_title"].__func__]:
        with pytest.raises(pickle.PicklingError, match="not the same object"):
            pickle.dumps(fn)


def test_globals_is_read_only():
    with pytest.raises(AttributeError):
        utils.convert_text_to_comment.__globals__ = {}
    with pytest.raises(TypeError):
        NativeFunction()


# ---- binding ---------------------------------------------------------------------------------


class TestBinding:
    def test_classmethod(self):
        bound = ConfigNode.get_title
        assert isinstance(bound, types.MethodType)
        assert bound.__self__ is ConfigNode
        assert bound.__func__ is vars(ConfigNode)["get_title"].__func__
        assert bound() == "ConfigNode"

        class Child(ConfigNode):
            pass

        assert Child.get_title.__self__ is Child and Child().get_title() == "Child"
        assert str(inspect.signature(Child.get_title)) == str(inspect.signature(PyNode.get_title))

    def test_property(self):
        prop = vars(ConfigNode)["title"]
        assert isinstance(prop, property)
        assert prop.__doc__ == "alias of get_title()"
        assert ConfigNode().title == "ConfigNode"
        with pytest.raises(AttributeError):
            ConfigNode().title = "x"

    def test_instance_method(self):
        fn = vars(ConfigNode)["verify_constraints"]
        node = ConfigNode()
        assert ConfigNode.verify_constraints is fn
        bound = node.verify_constraints
        assert isinstance(bound, types.MethodType)
        assert bound.__self__ is node and bound.__func__ is fn
        assert bound() is None and ConfigNode.verify_constraints(node) is None
        assert fn.__get__(None, ConfigNode) is fn
        assert fn.__get__(node).__self__ is node
        assert str(inspect.signature(bound)) == "() -> None"
        assert inspect.signature(bound) == inspect.signature(PyNode().verify_constraints)

    def test_super_reaches_the_native_method(self):
        calls = []

        class Checked(ConfigNode):
            def verify_constraints(self):
                calls.append(super().verify_constraints())

        Checked()
        assert calls == [None]

    def test_stored_on_another_class(self):
        # Like any function, one set on a class binds there too.
        class Holder:
            helper = utils.remove_intent_of_text

        holder = Holder()
        with pytest.raises(AttributeError):
            holder.helper()  # bound: the instance is passed as the text
        assert Holder.helper("  a\n  b") == "a\nb"

    @pytest.mark.parametrize(
        "call, python_call",
        [
            (lambda: ConfigNode.get_title(1), lambda: PyNode.get_title(1)),
            (lambda: ConfigNode().verify_constraints(1), lambda: PyNode().verify_constraints(1)),
            (lambda: ConfigNode.verify_constraints(), lambda: PyNode.verify_constraints()),
            (lambda: ConfigNode().verify_constraints(x=1), lambda: PyNode().verify_constraints(x=1)),
            (lambda: ConfigNode().verify_constraints(self=1), lambda: PyNode().verify_constraints(self=1)),
            (lambda: vars(ConfigNode)["title"].fget(), lambda: vars(PyNode)["title"].fget()),
        ],
    )
    def test_errors_through_bound_forms(self, call, python_call):
        with pytest.raises(TypeError) as native:
            call()
        with pytest.raises(TypeError) as python:
            python_call()
        assert str(native.value) == str(python.value).replace("PyNode", "ConfigNode")


# ---- argument errors, worded as CPython words them -------------------------------------------


@pytest.mark.parametrize("fn, args, kwargs", ERROR_CASES)
def test_wrong_call_is_refused_like_python(fn, args, kwargs):
    expected = type_error(twin_of(fn), args, kwargs)
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    assert str(info.value) == expected


@pytest.mark.parametrize(
    "defaults, args, kwargs",
    [
        (None, (), {}),  # three names missing
        (None, ("t",), {}),  # two
        (None, ("t", 1), {}),  # one
        (None, (), {"indent": 1}),  # the first and the last
        (None, ("t", 1, 2, 3), {}),
        ((1,), ("t", 1, 2, 3), {}),
        ((1, 2), ("t", 1, 2, 3, 4), {}),
        ((1, 2, 3), (), {"x": 1}),
        ((), ("a",), {}),
    ],
)
def test_errors_after_replacing_defaults(monkeypatch, defaults, args, kwargs):
    native = utils.convert_text_to_comment
    python = twin_of(native)
    monkeypatch.setattr(native, "__defaults__", defaults)
    python.__defaults__ = defaults
    expected = type_error(python, args, kwargs)
    assert expected is not None
    with pytest.raises(TypeError) as info:
        native(*args, **kwargs)
    assert str(info.value) == expected


def test_keywords_must_be_strings():
    with pytest.raises(TypeError) as native:
        utils.remove_intent_of_text(**{1: 2})
    with pytest.raises(TypeError) as python:
        remove_intent_of_text(**{1: 2})
    assert str(native.value) == str(python.value)


def test_error_raised_while_handling_another_is_chained_like_python():
    def fail(fn):
        try:
            raise KeyError("handled")
        except KeyError as handled:
            try:
                fn(1, 2, 3, 4)
            except TypeError as e:
                return e, handled

    for fn in [utils.convert_text_to_comment, twin_of(utils.convert_text_to_comment)]:
        error, handled = fail(fn)
        assert error.__context__ is handled and error.__cause__ is None


KWONLY = [fn for fn in FUNCTIONS.values()
          if any(p.kind is p.KEYWORD_ONLY for p in inspect.signature(fn).parameters.values())]


@pytest.mark.skipif(not KWONLY, reason="no native function with keyword-only parameters yet")
@pytest.mark.parametrize("removed", [1, 2, 3, None], ids=["one", "two", "three", "all"])
@pytest.mark.parametrize("fn", KWONLY, ids=lambda fn: fn.__qualname__)
def test_replacing_kwdefaults_changes_binding(monkeypatch, fn, removed):
    python = twin_of(fn)
    kwdefaults = dict(fn.__kwdefaults__ or {})
    for name in list(kwdefaults)[:removed]:
        del kwdefaults[name]
    monkeypatch.setattr(fn, "__kwdefaults__", kwdefaults)
    python.__kwdefaults__ = dict(kwdefaults)
    n = sum(p.kind is p.POSITIONAL_OR_KEYWORD for p in inspect.signature(fn).parameters.values())
    args = [object()] * n
    expected = type_error(python, args, {})
    assert expected is not None and "keyword-only" in expected
    assert type_error(fn, args, {}) == expected
    assert inspect.signature(fn) == inspect.signature(python).replace(
        parameters=[p.replace(annotation=inspect.signature(fn).parameters[p.name].annotation)
                    for p in inspect.signature(python).parameters.values()],
        return_annotation=inspect.signature(fn).return_annotation)


# ---- defaults are read at call time -----------------------------------------------------------


class TestDefaults:
    def test_replaced_defaults_are_used(self, monkeypatch):
        fn = utils.convert_text_to_comment
        monkeypatch.setattr(fn, "__defaults__", (2,))
        assert fn("x", 3) == "      # x"
        monkeypatch.setattr(fn, "__defaults__", (1, 4))
        assert fn("x") == "    # x"
        assert str(inspect.signature(fn)) == "(comment_text: str, indent: int = 1, indent_level: int = 4)"

    def test_removed_defaults(self, monkeypatch):
        fn = utils.convert_text_to_comment
        monkeypatch.delattr(fn, "__defaults__")
        assert fn.__defaults__ is None
        assert inspect.signature(fn).parameters["indent_level"].default is inspect.Parameter.empty
        with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'indent_level'"):
            fn("x", 1)

    def test_more_defaults_than_parameters_are_refused(self, monkeypatch):
        # A Python function would accept them; they could never be used by a call.
        fn = utils.remove_intent_of_text
        monkeypatch.setattr(fn, "__defaults__", fn.__defaults__)
        with pytest.raises(ValueError):
            fn.__defaults__ = (1, 2)
        assert fn.__defaults__ is None and fn("  a  ") == "a"

    def test_default_object_is_passed_as_is(self, monkeypatch):
        seen = []

        class Level(int):
            def __gt__(self, other):
                seen.append(self)
                return int(self) > other

        level = Level(1)
        monkeypatch.setattr(utils.convert_text_to_comment, "__defaults__", (level,))
        assert utils.convert_text_to_comment("x", 2) == "  # x"
        assert seen and seen[0] is level


# ---- globals are looked up when the function runs -------------------------------------------


class TestGlobalsAtCallTime:
    TEXT = "    a\n  bcd\n      e"

    def test_rebinding_re_changes_later_calls(self, monkeypatch):
        assert utils.remove_intent_of_text(self.TEXT) == "a\nd\n  e"
        searches = []

        class FakeRe:
            @staticmethod
            def search(pattern, line):
                searches.append((pattern, line))
                return types.SimpleNamespace(start=lambda: 1)

        monkeypatch.setattr(utils, "re", FakeRe)
        assert utils.remove_intent_of_text(self.TEXT) == "a\n bcd\n     e"
        assert searches == [(r"\S", "    a")]
        # a single line never needs it
        assert utils.remove_intent_of_text("   x  ") == "x" and len(searches) == 1

    def test_patched_search_of_the_module_is_used(self, monkeypatch):
        import re

        monkeypatch.setattr(re, "search", lambda pattern, line: types.SimpleNamespace(start=lambda: -2))
        assert utils.remove_intent_of_text(self.TEXT) == "a\ncd\n e"

    def test_deleting_re_gives_name_error(self, monkeypatch):
        monkeypatch.delattr(utils, "re")
        with pytest.raises(NameError) as info:
            utils.remove_intent_of_text(self.TEXT)
        assert str(info.value) == "name 're' is not defined"
        assert info.value.name == "re"
        assert utils.remove_intent_of_text("one line") == "one line"

    def test_deleting_a_global_of_a_method(self, monkeypatch):
        class Sized(ConfigNode):
            size: int = 1

        monkeypatch.delattr(tavrin.node, "ValidationResult")
        with pytest.raises(NameError) as info:
            Sized.get_validate_result({"size": 2})
        assert str(info.value) == "name 'ValidationResult' is not defined"
        assert info.value.name == "ValidationResult"
        monkeypatch.undo()
        assert Sized.get_validate_result({"size": 2}).result is True

    def test_super_is_a_global_of_the_schema_hook(self, monkeypatch):
        calls = []

        def spy(*args):
            calls.append(args)
            return super(*args)

        monkeypatch.setattr(utils, "super", spy, raising=False)
        schema = ValidationResult.model_json_schema()
        assert "example" in schema
        assert calls == [(ValidationResult, ValidationResult)]
        monkeypatch.delattr(utils, "super")
        assert "example" in ValidationResult.model_json_schema()  # builtins again


# ---- exceptions pass through unchanged ---------------------------------------------------------


class TestExceptionsPassThrough:
    def make_error(self):
        try:
            try:
                raise KeyError("inner")
            except KeyError:
                raise RuntimeError("raised by the application")
        except RuntimeError as e:
            return e

    def test_from_an_overridden_classmethod(self):
        error = None

        class Failing(ConfigNode):
            @classmethod
            def get_title(cls):
                nonlocal error
                try:
                    {}["missing"]
                except KeyError:
                    error = RuntimeError("title failed")
                    raise error

        for call in [Failing.get_comment, lambda: Failing().title, lambda: Failing.get_title()]:
            with pytest.raises(RuntimeError) as info:
                call()
            assert info.value is error
            assert isinstance(info.value.__context__, KeyError)
            assert info.value.__cause__ is None

    def test_from_verify_constraints_through_validation(self):
        failure = self.make_error()
        context = failure.__context__

        class Strict(ConfigNode):
            value: int = 0

            def verify_constraints(self):
                raise failure

        with pytest.raises(RuntimeError) as info:
            Strict(value=1)
        assert info.value is failure and info.value.__context__ is context
        assert isinstance(context, KeyError)
        names = [frame.name for frame in traceback.extract_tb(info.value.__traceback__)]
        assert "verify_constraints" in names

    def test_from_an_argument_method(self):
        failure = self.make_error()

        class Text:
            def strip(self):
                raise failure

        with pytest.raises(RuntimeError) as info:
            utils.convert_text_to_comment(Text(), 2)
        assert info.value is failure and isinstance(info.value.__context__, KeyError)

    def test_base_exceptions_too(self):
        class Stop(BaseException):
            pass

        stop = Stop()

        class Text:
            def splitlines(self):
                raise stop

        with pytest.raises(Stop) as info:
            utils.remove_intent_of_text(Text())
        assert info.value is stop


def test_endless_recursion_through_native_methods_gives_recursion_error():
    class Loop(ConfigNode):
        @classmethod
        def get_title(cls):
            return cls.get_comment()

    for call in [Loop.get_comment, lambda: Loop().title]:
        with pytest.raises(RecursionError):
            call()
    assert ConfigNode.get_comment() == "ConfigNode"


def test_models_with_native_methods_stay_pydantic_models():
    class Child(ConfigNode):
        name: str = "x"

    assert issubclass(Child, BaseModel)
    assert Child(name="y").model_dump() == {"name": "y"}
