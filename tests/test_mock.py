"""ConfigNode.mock, mock_with_default and mock_with_blank: example instances without user input."""

import gc
import inspect
from typing import List, Optional

import pytest
from loguru import logger
from polyfactory.factories.pydantic_factory import ModelFactory
from pydantic import Field, ValidationError

import tavrin.node
from tavrin.node import ConfigNode

from placeholders import BOOL_BLANK, FLOAT_BLANK, INT_BLANK, STR_BLANK


@pytest.fixture
def builds(monkeypatch):
    """Every factory class whose build() runs, in order (kept alive, so distinct ids mean
    distinct classes)."""
    built = []
    original = inspect.getattr_static(ModelFactory, "build").__func__

    def counting_build(factory, *args, **kwargs):
        built.append(factory)
        return original(factory, *args, **kwargs)

    monkeypatch.setattr(ModelFactory, "build", classmethod(counting_build))
    return built


@pytest.fixture
def warnings_logged():
    records = []
    handler = logger.add(lambda message: records.append(message.record), level="WARNING")
    yield records
    logger.remove(handler)


class Inner(ConfigNode):
    """Inner node."""

    x: int
    label: str = "inner-default"


class Sample(ConfigNode):
    count: int
    ratio: float
    name: str
    enabled: bool
    numbers: List[int]
    with_default: int = 3
    none_default: Optional[int] = None
    from_factory: List[int] = Field(default_factory=list)
    inner: Inner


# ---- mock ----------------------------------------------------------------------------------


def test_mock_builds_once_with_a_fresh_factory_class(builds):
    instance = Sample.mock()
    assert type(instance) is Sample
    # polyfactory builds the nested node with a factory of its own.
    assert [f.__model__ for f in builds] == [Sample, Inner]
    factory = builds[0]
    assert factory.__name__ == "_Factory"
    assert factory.__qualname__ == "_Factory"
    assert factory.__module__ == "tavrin.node"
    assert factory.__bases__ == (ModelFactory,)
    assert factory.__model__ is Sample

    Sample.mock()
    assert len(builds) == 4
    assert builds[2].__name__ == "_Factory" and builds[2] is not factory


def test_mock_gives_up_after_exactly_1000_builds(builds, warnings_logged):
    checks = []

    class Impossible(ConfigNode):
        value: int

        def verify_constraints(self):
            checks.append(self.value)
            raise ValueError("never valid")

    with pytest.raises(RuntimeError) as info:
        Impossible.mock()
    assert str(info.value) == "After trying 1000 times, mock never succeeded"
    assert info.value.args == ("After trying 1000 times, mock never succeeded",)
    assert info.value.__context__ is None
    # The last rejection is the cause, so the user sees which check refused the examples.
    assert isinstance(info.value.__cause__, ValidationError)
    assert "never valid" in str(info.value.__cause__)
    assert info.value.__notes__ == [f"model: {__name__}.{Impossible.__qualname__}"]
    assert len(builds) == 1000
    assert len({id(factory) for factory in builds}) == 1000
    assert len(checks) == 1000
    assert warnings_logged == []


def test_mock_retries_until_the_constraint_holds(builds, warnings_logged):
    rejected = []

    class Picky(ConfigNode):
        value: int

        def verify_constraints(self):
            if len(rejected) < 3:
                rejected.append(self.value)
                raise ValueError("not yet")

    instance = Picky.mock()
    assert isinstance(instance, Picky)
    assert len(rejected) == 3
    assert len(builds) == 4
    assert warnings_logged == []


@pytest.mark.parametrize("error", [KeyError("k"), RuntimeError("other"), TypeError("t")])
def test_mock_stops_at_the_first_other_error(builds, error):
    class Broken(ConfigNode):
        value: int

        def verify_constraints(self):
            raise error

    with pytest.raises(type(error)) as info:
        Broken.mock()
    assert info.value is error
    assert len(builds) == 1


def test_mock_reads_module_attributes_at_call_time(monkeypatch):
    made = []

    class RecordingFactory(ModelFactory):
        __is_base_factory__ = True

        @classmethod
        def build(cls, *args, **kwargs):
            made.append(cls.__model__)
            return super().build(*args, **kwargs)

    monkeypatch.setattr(tavrin.node, "ModelFactory", RecordingFactory)
    assert isinstance(Inner.mock(), Inner)
    assert made == [Inner]


# ---- mock_with_default ---------------------------------------------------------------------


def deterministic(cls, **values):
    """A subclass of `cls` whose mock() returns an instance with the given values, unvalidated."""

    class Fixed(cls):
        @classmethod
        def mock(klass):
            return klass.model_construct(**values)

    return Fixed


def test_mock_with_default_puts_real_defaults_back():
    inner = Inner(x=5)
    Fixed = deterministic(
        Sample, count=1, ratio=0.5, name="n", enabled=True, numbers=[1], with_default=99,
        none_default=42, from_factory=[7, 8], inner=inner,
    )  # fmt: skip
    result = Fixed.mock_with_default()
    assert type(result) is Fixed
    assert result.with_default == 3
    # None and a default factory are no real default: the random values stay.
    assert result.none_default == 42
    assert result.from_factory == [7, 8]
    assert (result.count, result.ratio, result.name, result.enabled) == (1, 0.5, "n", True)
    # A required node is replaced by its own class's example with defaults.
    assert result.inner is not inner
    assert isinstance(result.inner, Inner)
    assert result.inner.label == "inner-default"


def test_mock_with_default_fills_defaults_of_random_instances():
    for _ in range(5):
        result = Sample.mock_with_default()
        assert type(result) is Sample
        assert result.with_default == 3
        assert result.inner.label == "inner-default"


def test_nested_node_is_mocked_through_its_own_class():
    calls = []

    class Special(Inner):
        @classmethod
        def mock_with_default(cls):
            calls.append(cls)
            return cls(x=-1, label="special")

    class Holder(ConfigNode):
        inner: Inner

    Fixed = deterministic(Holder, inner=Special(x=1))
    result = Fixed.mock_with_default()
    assert calls == [Special]
    assert result.inner == Special(x=-1, label="special")


def test_node_valued_default_is_kept_as_declared():
    class Holder(ConfigNode):
        inner: Inner = Inner(x=11, label="declared")

    Fixed = deterministic(Holder, inner=Inner(x=0))
    result = Fixed.mock_with_default()
    # Nothing below a real default is mocked again.
    assert result.inner == Inner(x=11, label="declared")


def test_local_helper_is_a_closure_with_its_qualified_name():
    seen = []
    native_function = type(ConfigNode.get_data_dict)

    class Probe(ConfigNode):
        value: int = 1

        @classmethod
        def mock(cls):
            seen.extend(
                obj for obj in gc.get_objects()
                if type(obj) is native_function
                and obj.__name__ == "_mock_with_default_no_validation"
            )  # fmt: skip
            return cls(value=2)

    assert Probe.mock_with_default().value == 1
    [helper] = seen
    assert helper.__qualname__ == (
        "ConfigNode.mock_with_default.<locals>._mock_with_default_no_validation"
    )
    assert helper.__module__ == "tavrin.node"
    assert list(inspect.signature(helper).parameters) == []
    assert isinstance(helper(), Probe)


def test_mock_with_default_falls_back_to_mock_after_1000_attempts(warnings_logged):
    made = []

    class Revalidated(ConfigNode):
        # Revalidation makes model_validate check the instance with its default put back.
        model_config = {"revalidate_instances": "always"}
        value: int = 3

        def verify_constraints(self):
            if self.value == 3:
                raise ValueError("the default is not allowed")

        @classmethod
        def mock(cls):
            instance = super().mock()
            made.append(instance)
            return instance

    result = Revalidated.mock_with_default()
    assert len(made) == 1001
    assert result is made[-1]
    assert [(r["level"].name, r["message"]) for r in warnings_logged] == [
        ("WARNING", "mock_with_default failed, use mock instead!")
    ]


def test_mock_with_default_passes_the_mock_failure_on(builds, warnings_logged):
    class Impossible(ConfigNode):
        value: int

        def verify_constraints(self):
            raise ValueError("never valid")

    with pytest.raises(RuntimeError, match="After trying 1000 times, mock never succeeded"):
        Impossible.mock_with_default()
    # 1000 random examples, then as many from the defaults with a random `value`.
    assert len(builds) == 2000
    assert all(not getattr(factory, "__use_defaults__", False) for factory in builds[:1000])
    assert all(factory.__use_defaults__ for factory in builds[1000:])
    assert warnings_logged == []


# ---- mock_with_blank -----------------------------------------------------------------------


def test_mock_with_blank_fills_placeholders_where_no_default():
    Fixed = deterministic(
        Sample, count=1, ratio=0.5, name="n", enabled=False, numbers=[1, 2], with_default=99,
        none_default=None, from_factory=[7], inner=Inner(x=5),
    )  # fmt: skip
    result = Fixed.mock_with_blank()
    assert type(result) is Fixed
    assert result.count == INT_BLANK
    assert result.ratio == FLOAT_BLANK
    assert result.name == STR_BLANK
    assert result.enabled == BOOL_BLANK
    assert result.numbers == [INT_BLANK, INT_BLANK]
    assert result.with_default == 3
    assert result.none_default is None
    assert result.from_factory == [INT_BLANK]
    assert result.inner.x == INT_BLANK
    assert result.inner.label == "inner-default"


def test_mock_with_blank_on_random_instances():
    result = Sample.mock_with_blank()
    assert (result.count, result.name, result.with_default) == (INT_BLANK, STR_BLANK, 3)
    assert result.inner.x == INT_BLANK


def test_blank_placeholder_function_is_read_at_call_time(monkeypatch):
    received = []

    def fake_blank(value):
        received.append(value)
        return ("blank", value)

    class Plain(ConfigNode):
        a: int
        b: str = "kept"
        c: Optional[str] = None

    class Fixed(Plain):
        @classmethod
        def mock_with_default(cls):
            return cls.model_construct(a=17, b="kept", c="random")

    monkeypatch.setattr(tavrin.node, "get_blank_repr_for_field", fake_blank)
    result = Fixed.mock_with_blank()
    assert received == [17, "random"]
    assert (result.a, result.b, result.c) == (("blank", 17), "kept", ("blank", "random"))


def test_nested_node_is_blanked_through_its_own_class():
    class Special(Inner):
        @classmethod
        def mock_with_blank(cls):
            return "special blank"

    class Holder(ConfigNode):
        inner: Inner

    class Fixed(Holder):
        @classmethod
        def mock_with_default(cls):
            return cls.model_construct(inner=Special(x=1))

    assert Fixed.mock_with_blank().inner == "special blank"


def test_mock_with_blank_passes_errors_on():
    class Failing(ConfigNode):
        @classmethod
        def mock_with_default(cls):
            raise LookupError("no example")

    with pytest.raises(LookupError, match="no example"):
        Failing.mock_with_blank()


# ---- models whose cross-field checks random data never meet ----------------------------------


@pytest.mark.parametrize("model_name", ["LoggingConfig", "CIPipeline"])
def test_defaults_stand_in_where_random_examples_never_validate(model_name, warnings_logged):
    import realistic_models

    model = getattr(realistic_models, model_name)
    with pytest.raises(RuntimeError) as info:
        model.mock()
    assert isinstance(info.value.__cause__, ValidationError)
    assert info.value.__notes__ == [f"model: realistic_models.{model_name}"]

    assert model.mock_with_default() == model()
    # Every field has a default, so the template has no placeholder and is a valid instance.
    assert model.mock_with_blank() == model()
    assert warnings_logged == []


def test_defaults_stand_in_with_random_values_where_a_field_has_none():
    class Pair(ConfigNode):
        name: str
        left: int = 1
        right: int = 2

        def verify_constraints(self):
            # Random numbers are almost never exactly these; the defaults are.
            if (self.left, self.right) != (1, 2):
                raise ValueError("left and right must be 1 and 2")
            return self

    example = Pair.mock_with_default()
    assert (example.left, example.right) == (1, 2) and isinstance(example.name, str)
    blank = Pair.mock_with_blank()
    assert (blank.left, blank.right, blank.name) == (1, 2, STR_BLANK)
