"""Class decorators of tavrin.decorators: titles, docs, discriminators and union fields."""

import inspect
import os
import subprocess
import sys
import textwrap
import typing
import warnings
from typing import Iterable, Literal, Optional, Type, Union

import pytest
from pydantic import BaseModel, ValidationError
from pydantic.errors import PydanticUserError

import tavrin
import tavrin.decorators as decorators
from tavrin import (
    ConfigNode,
    add_multi_type_field,
    add_union_field,
    set_discriminator,
    set_doc,
    set_title,
)

from child_process import child_env

DEPRECATION = (
    "`add_multi_type_field` is deprecated, use `add_union_field` instead, "
    "and it will be removed in the v0.7.x"
)


@pytest.fixture
def pets():
    """Fresh member classes per test: the decorators must leave them as they are."""

    class Cat(ConfigNode):
        """A cat."""

        name: str = "Tom"

    class Dog(ConfigNode):
        model_config = {"title": "Good boy"}
        barks: bool = True

    class Owner(ConfigNode):
        """Somebody with a pet."""

        owner: str = "Ann"

    return Cat, Dog, Owner


def fields(cls):
    return list(cls.model_fields)


def schema_of(cls, field):
    schema = cls.model_json_schema()
    return schema["properties"][field]


# --------------------------------------------------------------------------
# Factories and the decorators they return.


UNION_SIGNATURE = (
    "(field_name: str, types: Iterable[Type[tavrin.node.ConfigNode]], "
    "discriminator: Optional[str] = None, field_title='', field_doc='')"
)


@pytest.mark.parametrize(
    "factory, signature, doc",
    [
        (set_title, "(title: str)", "\n    Set title for a model\n\n    :param title: The title\n    "),
        (set_doc, "(doc: str)", "\n    Set docstring for a model\n\n    :param doc: The docstring\n    "),
        (
            set_discriminator,
            "(discriminator: str)",
            "\n    Set discriminator for a model\n\n"
            "    :param discriminator: The discriminator field name\n    ",
        ),
        (
            add_union_field,
            UNION_SIGNATURE,
            "\n    Add a field with multiple types to a model\n\n"
            "    :param field_name: The field name\n"
            "    :param types: The types to be added\n"
            "    :param discriminator: The discriminator field name\n"
            "    :param field_title: The field title\n"
            "    :param field_doc: The field doc\n    ",
        ),
        (add_multi_type_field, UNION_SIGNATURE, "deprecated, use `add_union_field` instead"),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_factory_interface(factory, signature, doc):
    assert str(inspect.signature(factory)) == signature
    assert factory.__doc__ == doc
    assert factory.__module__ == "tavrin.decorators"
    assert factory.__qualname__ == factory.__name__
    assert "return" not in factory.__annotations__
    assert getattr(decorators, factory.__name__) is factory
    assert getattr(tavrin, factory.__name__) is factory


def test_union_factory_annotations_are_typing_objects():
    for factory in (add_union_field, add_multi_type_field):
        ann = factory.__annotations__
        assert ann == {
            "field_name": str,
            "types": Iterable[Type[ConfigNode]],
            "discriminator": Optional[str],
        }
        assert typing.get_type_hints(factory)["types"] == Iterable[Type[ConfigNode]]


@pytest.mark.parametrize(
    "make, qualname",
    [
        (lambda: set_title("T"), "set_title.<locals>.decorator"),
        (lambda: set_doc("D"), "set_doc.<locals>.decorator"),
        (lambda: set_discriminator("kind"), "set_discriminator.<locals>.decorator"),
        (lambda: add_union_field("pet", []), "add_union_field.<locals>.decorator"),
        (lambda: add_multi_type_field("pet", []), "add_union_field.<locals>.decorator"),
    ],
    ids=["set_title", "set_doc", "set_discriminator", "add_union_field", "add_multi_type_field"],
)
def test_each_call_makes_a_new_decorator(make, qualname):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        first, second = make(), make()
    assert first is not second
    for decorator in (first, second):
        assert decorator.__name__ == "decorator"
        assert decorator.__qualname__ == qualname
        assert decorator.__doc__ is None
        assert decorator.__module__ == "tavrin.decorators"
        assert decorator.__defaults__ is None
        assert decorator.__annotations__ == {"cls": Type[ConfigNode], "return": Type[ConfigNode]}
        assert str(inspect.signature(decorator)) == (
            "(cls: Type[tavrin.node.ConfigNode]) -> Type[tavrin.node.ConfigNode]"
        )


def test_decorator_binds_arguments_like_a_function(pets):
    Cat, _, _ = pets
    assert set_title("T")(cls=Cat) is Cat
    with pytest.raises(TypeError, match=r"decorator\(\) missing 1 required positional argument: 'cls'"):
        set_title("T")()
    with pytest.raises(TypeError, match=r"set_title\(\) missing 1 required positional argument"):
        set_title()


# --------------------------------------------------------------------------
# set_title


@pytest.mark.parametrize(
    "title, stored",
    [
        ("  My\n   Title\t here ", "My Title here"),
        ("Plain", "Plain"),
        ("", ""),
        (" \t\n\r\x0b\x0c ", ""),
        ("中文\u3000标题\u00a0\u2028尾", "中文 标题 尾"),
    ],
)
def test_set_title_stores_one_line(pets, title, stored):
    Cat, _, _ = pets
    assert set_title(title)(Cat) is Cat
    assert Cat.model_config["title"] == stored


def test_set_title_normalises_once_when_the_factory_runs(pets, monkeypatch):
    Cat, Dog, _ = pets
    decorator = set_title("A  B")
    # A later replacement of the module's `re` does not affect a decorator already made.
    monkeypatch.setattr(decorators, "re", None)
    decorator(Cat)
    assert Cat.model_config["title"] == "A B"
    with pytest.raises(AttributeError):
        set_title("x")


def test_one_title_decorator_on_two_classes(pets):
    Cat, Dog, _ = pets
    decorator = set_title("Pet")
    decorator(Cat)
    decorator(Dog)
    assert Cat.model_config["title"] == Dog.model_config["title"] == "Pet"
    assert Cat.model_config is not Dog.model_config
    assert "title" not in ConfigNode.model_config
    assert Cat.get_title() == Dog.get_title() == "Pet"


def test_set_title_twice_keeps_the_last(pets):
    Cat, _, _ = pets
    set_title("second")(set_title("first")(Cat))
    assert Cat.get_title() == "second"


@pytest.mark.parametrize("title", [None, 3, b"bytes", ["a"]])
def test_set_title_rejects_non_text_at_once(title):
    with pytest.raises(TypeError):
        set_title(title)


def test_set_title_on_a_class_without_model_config():
    class Plain:
        pass

    decorator = set_title("T")
    with pytest.raises(AttributeError, match="model_config"):
        decorator(Plain)


# --------------------------------------------------------------------------
# set_doc


def test_set_doc_replaces_the_docstring(pets):
    Cat, _, _ = pets
    doc = """
    First line of the doc.

        Indented more.

    Last line.
    """
    assert set_doc(doc)(Cat) is Cat
    assert Cat.__doc__ == "First line of the doc.\n    Indented more.\nLast line."
    assert Cat.get_doc() == Cat.__doc__
    assert Cat.model_json_schema()["description"] == Cat.__doc__


def test_set_doc_cleans_the_text_at_each_application(pets, monkeypatch):
    Cat, Dog, _ = pets
    seen = []

    def spy(text):
        seen.append(text)
        return f"<{text}>"

    decorator = set_doc("  doc ")
    assert seen == []
    monkeypatch.setattr(decorators, "remove_intent_of_text", spy)
    decorator(Cat)
    decorator(Dog)
    assert seen == ["  doc ", "  doc "]
    assert Cat.__doc__ == Dog.__doc__ == "<  doc >"


@pytest.mark.parametrize("doc", [None, 42, ["a"]])
def test_set_doc_accepts_anything_until_applied(pets, doc):
    Cat, _, _ = pets
    decorator = set_doc(doc)
    with pytest.raises(AttributeError):
        decorator(Cat)
    assert Cat.__doc__ == "A cat."


# --------------------------------------------------------------------------
# set_discriminator


def test_set_discriminator_derives_a_tagged_subclass(pets):
    Cat, _, _ = pets
    Tagged = set_discriminator("kind")(Cat)
    assert Tagged.__name__ == "CatWithDiscriminator"
    assert Tagged is not Cat and issubclass(Tagged, Cat)
    assert fields(Tagged) == ["name", "kind"]
    assert fields(Cat) == ["name"]
    assert Tagged().kind == "Cat"
    assert Tagged(name="Felix").model_dump() == {"name": "Felix", "kind": "Cat"}
    with pytest.raises(ValidationError) as caught:
        Tagged(kind="Dog")
    assert caught.value.errors()[0]["type"] == "literal_error"

    info = Tagged.model_fields["kind"]
    assert info.annotation == Literal["Cat"]
    assert info.title == "Cat"
    assert info.description == "A cat."
    assert info.json_schema_extra == {"readOnly": True}
    assert schema_of(Tagged, "kind")["readOnly"] is True
    # No docstring of its own: the one of Cat does not carry over.
    assert Tagged.__doc__ is None
    assert Tagged.get_doc() == ""


def test_set_discriminator_reads_title_and_doc_through_the_class(pets):
    Cat, _, _ = pets
    calls = []

    class Custom(Cat):
        @classmethod
        def get_title(cls):
            calls.append("title")
            return "custom title"

        @classmethod
        def get_doc(cls):
            calls.append("doc")
            return "custom doc"

    info = set_discriminator("kind")(Custom).model_fields["kind"]
    assert calls == ["title", "doc"]
    assert (info.title, info.description, info.default) == ("custom title", "custom doc", "Custom")


def test_set_discriminator_keeps_a_title_from_set_title(pets):
    Cat, _, _ = pets
    set_title("Kitty")(Cat)
    Tagged = set_discriminator("kind")(Cat)
    assert Tagged.get_title() == "Kitty"
    assert Tagged.model_fields["kind"].title == "Kitty"


def test_one_discriminator_decorator_applied_twice_and_to_two_classes(pets):
    Cat, Dog, _ = pets
    decorator = set_discriminator("tag")
    first, second, dog = decorator(Cat), decorator(Cat), decorator(Dog)
    assert first is not second
    assert first.__name__ == second.__name__ == "CatWithDiscriminator"
    assert dog().tag == "Dog"
    # Every application gets its own schema extra.
    extras = [cls.model_fields["tag"].json_schema_extra for cls in (first, second, dog)]
    assert extras[0] is not extras[1] and extras[0] is not extras[2]
    extras[0]["readOnly"] = False
    assert schema_of(second, "tag")["readOnly"] is True


def test_set_discriminator_replaces_an_inherited_field(pets):
    Cat, _, _ = pets

    class Shape(ConfigNode):
        kind: int = 3
        sides: int = 4

    Tagged = set_discriminator("kind")(Shape)
    assert Tagged().kind == "Shape"
    assert Shape().kind == 3


@pytest.mark.parametrize(
    "discriminator, error, message",
    [
        (1, TypeError, "keywords must be strings"),
        (None, TypeError, "keywords must be strings"),
        ("__base__", TypeError, r"create_model\(\) got multiple values for keyword argument '__base__'"),
        (["kind"], TypeError, "unhashable type"),
        # pydantic's own refusal, whichever class its version raises it with.
        ("_private", (NameError, PydanticUserError), "underscore"),
    ],
)
def test_set_discriminator_errors_when_applied(pets, discriminator, error, message):
    Cat, _, _ = pets
    decorator = set_discriminator(discriminator)
    with pytest.raises(error, match=message):
        decorator(Cat)
    assert fields(Cat) == ["name"]


def test_set_discriminator_needs_the_node_metadata():
    class Plain(BaseModel):
        x: int = 1

    with pytest.raises(AttributeError, match="get_title"):
        set_discriminator("kind")(Plain)


# --------------------------------------------------------------------------
# add_union_field


def test_union_field_without_discriminator(pets):
    Cat, Dog, Owner = pets
    Decorated = add_union_field("pet", [Cat, Dog], field_title="Pet", field_doc="Who lives here")(Owner)
    assert Decorated.__name__ == "Owner"
    assert Decorated is not Owner and issubclass(Decorated, Owner)
    assert fields(Decorated) == ["owner", "pet"]
    assert fields(Owner) == ["owner"]
    assert fields(Cat) == ["name"] and fields(Dog) == ["barks"]

    info = Decorated.model_fields["pet"]
    assert info.annotation == Union[Cat, Dog]
    assert info.is_required()
    assert info.discriminator is None
    assert info.json_schema_extra == {"readOnly": False}
    schema = schema_of(Decorated, "pet")
    assert (schema["readOnly"], schema["title"], schema["description"]) == (False, "Pet", "Who lives here")

    assert isinstance(Decorated(pet=Cat()).pet, Cat)
    assert isinstance(Decorated(pet={"barks": False}).pet, Dog)
    with pytest.raises(ValidationError) as caught:
        Decorated()
    assert caught.value.errors()[0]["type"] == "missing"
    # The class gets no docstring of its own.
    assert Decorated.__doc__ is None


def test_union_field_with_discriminator(pets):
    Cat, Dog, Owner = pets
    Decorated = add_union_field("pet", [Cat, Dog], discriminator="kind")(Owner)
    CatVariant, DogVariant = typing.get_args(Decorated.model_fields["pet"].annotation)
    assert (CatVariant.__name__, DogVariant.__name__) == ("CatWithDiscriminator", "DogWithDiscriminator")
    assert issubclass(CatVariant, Cat) and issubclass(DogVariant, Dog)
    assert CatVariant().kind == "Cat" and DogVariant().kind == "Dog"
    # Titles: an explicit one, or the class name as get_title gives it; stored on the variant.
    assert (CatVariant.get_title(), DogVariant.get_title()) == ("Cat", "Good boy")
    assert CatVariant.model_config["title"] == "Cat"
    assert CatVariant.__doc__ is None
    assert Decorated.model_fields["pet"].discriminator == "kind"

    owner = Decorated(pet={"kind": "Dog", "barks": False})
    assert type(owner.pet) is DogVariant
    with pytest.raises(ValidationError) as caught:
        Decorated(pet={"kind": "Cow"})
    assert caught.value.errors()[0]["type"] == "union_tag_invalid"

    # The member classes themselves are untouched.
    assert fields(Cat) == ["name"] and fields(Dog) == ["barks"]
    assert "title" not in Cat.model_config
    assert Dog.model_config["title"] == "Good boy"


def test_union_variant_titles_are_normalised(pets):
    Cat, Dog, Owner = pets
    Dog.model_config["title"] = "  Good\n  boy "
    Decorated = add_union_field("pet", [Dog], discriminator="kind")(Owner)
    variant = Decorated.model_fields["pet"].annotation
    assert variant.get_title() == "Good boy"
    assert Dog.model_config["title"] == "  Good\n  boy "


def test_union_field_looks_helpers_up_when_applied(pets, monkeypatch):
    Cat, Dog, Owner = pets
    calls = []
    real_title, real_discriminator = decorators.set_title, decorators.set_discriminator

    def title_spy(title):
        calls.append(("set_title", title))
        return real_title(title)

    def discriminator_spy(discriminator):
        calls.append(("set_discriminator", discriminator))
        return real_discriminator(discriminator)

    decorator = add_union_field("pet", [Cat, Dog], "kind")
    monkeypatch.setattr(decorators, "set_title", title_spy)
    monkeypatch.setattr(decorators, "set_discriminator", discriminator_spy)
    decorator(Owner)
    assert calls == [
        ("set_title", "Cat"),
        ("set_discriminator", "kind"),
        ("set_title", "Good boy"),
        ("set_discriminator", "kind"),
    ]


def test_single_member_is_not_a_union(pets):
    Cat, _, Owner = pets
    info = add_union_field("pet", [Cat])(Owner).model_fields["pet"]
    assert info.annotation is Cat


def test_repeated_members_collapse(pets):
    Cat, Dog, Owner = pets
    info = add_union_field("pet", (Cat, Dog, Cat))(Owner).model_fields["pet"]
    assert info.annotation == Union[Cat, Dog]


@pytest.mark.parametrize("discriminator", [None, "kind"])
def test_empty_members_fail_only_when_applied(pets, discriminator):
    _, _, Owner = pets
    decorator = add_union_field("pet", [], discriminator)
    with pytest.raises(TypeError, match="Cannot take a Union of no types"):
        decorator(Owner)
    assert fields(Owner) == ["owner"]


@pytest.mark.parametrize("discriminator", [None, "kind"])
def test_one_shot_iterator_is_used_up_by_the_first_application(pets, discriminator):
    Cat, Dog, Owner = pets
    consumed = []

    def members():
        for cls in (Cat, Dog):
            consumed.append(cls)
            yield cls

    decorator = add_union_field("pet", members(), discriminator)
    assert consumed == []  # the factory does not iterate
    first = decorator(Owner)
    assert consumed == [Cat, Dog]
    assert len(typing.get_args(first.model_fields["pet"].annotation)) == 2
    with pytest.raises(TypeError, match="Cannot take a Union of no types"):
        decorator(Owner)


def test_one_union_decorator_on_two_classes(pets):
    Cat, Dog, Owner = pets

    class House(ConfigNode):
        rooms: int = 3

    decorator = add_union_field("pet", [Cat, Dog], "kind")
    owner, house = decorator(Owner), decorator(House)
    assert fields(owner) == ["owner", "pet"] and fields(house) == ["rooms", "pet"]
    owner_members = typing.get_args(owner.model_fields["pet"].annotation)
    house_members = typing.get_args(house.model_fields["pet"].annotation)
    # A fresh variant per application.
    assert owner_members[0] is not house_members[0]
    assert owner.model_fields["pet"].json_schema_extra is not house.model_fields["pet"].json_schema_extra


def test_union_field_applied_twice_to_one_class(pets):
    Cat, Dog, Owner = pets
    Once = add_union_field("pet", [Cat, Dog])(Owner)
    Twice = add_union_field("pet", [Dog], field_title="Only dogs")(Once)
    assert Twice.__name__ == "Owner" and issubclass(Twice, Once)
    assert fields(Twice) == ["owner", "pet"]
    assert Twice.model_fields["pet"].annotation is Dog
    assert Once.model_fields["pet"].annotation == Union[Cat, Dog]


def test_union_field_keeps_the_config_of_the_class(pets):
    Cat, Dog, Owner = pets
    set_title("The owner")(Owner)
    Decorated = add_union_field("pet", [Cat, Dog])(Owner)
    assert Decorated.get_title() == "The owner"


def test_empty_discriminator_is_passed_on_unchanged(pets):
    Cat, Dog, Owner = pets
    # No variants are made, yet pydantic gets "" as the discriminator and refuses the members.
    with pytest.raises(PydanticUserError, match="Model 'Cat' needs a discriminator field for key ''"):
        add_union_field("pet", [Cat, Dog], "")(Owner)
    assert fields(Cat) == ["name"] and fields(Owner) == ["owner"]


@pytest.mark.parametrize(
    "field_name, types, discriminator, error, message",
    [
        (7, "pets", None, TypeError, "keywords must be strings"),
        ("__base__", "pets", None, TypeError, r"create_model\(\) got multiple values for keyword argument '__base__'"),
        ("pet", [int], "kind", AttributeError, "get_title"),
        ("pet", 5, "kind", TypeError, "not iterable"),
        ("pet", 5, None, TypeError, "not iterable"),
    ],
)
def test_union_field_errors_when_applied(pets, field_name, types, discriminator, error, message):
    Cat, Dog, Owner = pets
    if types == "pets":
        types = [Cat, Dog]
    decorator = add_union_field(field_name, types, discriminator)
    with pytest.raises(error, match=message):
        decorator(Owner)
    assert fields(Owner) == ["owner"]


def test_set_doc_before_and_after_the_union_field(pets):
    Cat, Dog, Owner = pets
    Documented = set_doc("  The new class.")(add_union_field("pet", [Cat, Dog])(Owner))
    assert Documented.__doc__ == "The new class."
    assert Owner.__doc__ == "Somebody with a pet."

    earlier = set_doc("Only the old one.")(Owner)
    Later = add_union_field("pet", [Cat, Dog])(earlier)
    assert Owner.__doc__ == "Only the old one."
    assert Later.__doc__ is None and Later.get_doc() == ""


# --------------------------------------------------------------------------
# add_multi_type_field


def test_deprecated_factory_warns_and_delegates(pets):
    Cat, Dog, Owner = pets
    with pytest.warns(DeprecationWarning) as record:
        decorator = add_multi_type_field("pet", [Cat, Dog], "kind", "Pet", "Doc")
    assert len(record) == 1
    warning = record[0]
    assert str(warning.message) == DEPRECATION
    assert warning.category is DeprecationWarning
    assert warning.filename == os.path.join(os.path.dirname(tavrin.__file__), "decorators.py")
    assert decorator.__qualname__ == "add_union_field.<locals>.decorator"
    Decorated = decorator(Owner)
    info = Decorated.model_fields["pet"]
    assert (info.title, info.description, info.discriminator) == ("Pet", "Doc", "kind")
    assert Decorated(pet={"kind": "Cat"}).pet.kind == "Cat"


def test_deprecated_factory_passes_everything_by_keyword(monkeypatch):
    calls = []

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return "result"

    monkeypatch.setattr(decorators, "add_union_field", spy)
    with pytest.warns(DeprecationWarning):
        assert add_multi_type_field("f", "types") == "result"
    assert calls == [
        ((), {"field_name": "f", "types": "types", "discriminator": None, "field_title": "", "field_doc": ""})
    ]


def test_deprecated_factory_raises_under_error_filter(monkeypatch):
    def fail(**kwargs):
        raise AssertionError("add_union_field must not be called")

    monkeypatch.setattr(decorators, "add_union_field", fail)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match="is deprecated"):
            add_multi_type_field("pet", [])


def test_deprecation_is_attributed_to_the_module():
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", module=r"tavrin\.decorators")
        add_multi_type_field("pet", [])
    assert record == []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", category=DeprecationWarning, module=r"tavrin\.decorators$")
        with pytest.raises(DeprecationWarning):
            add_multi_type_field("pet", [])


def test_deprecation_warns_once_per_location_under_default():
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("default")
        for _ in range(3):
            add_multi_type_field("pet", [])
    assert [str(w.message) for w in record] == [DEPRECATION]
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        for _ in range(3):
            add_multi_type_field("pet", [])
    assert len(record) == 3


def test_deprecation_under_the_interpreters_default_filters(tmp_path):
    # Default filters show DeprecationWarning only for __main__; the warning belongs to
    # tavrin.decorators, so a plain run prints nothing and -W error::DeprecationWarning raises.
    script = tmp_path / "app.py"
    script.write_text(
        textwrap.dedent(
            """
            from tavrin import ConfigNode, add_multi_type_field

            class Cat(ConfigNode):
                name: str = "x"

            decorator = add_multi_type_field("pet", [Cat])
            print("done", decorator.__qualname__)
            """
        )
    )
    env = child_env()
    plain = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env, timeout=60)
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout == "done add_union_field.<locals>.decorator\n"
    assert plain.stderr == ""

    shown = subprocess.run(
        [sys.executable, "-W", "default::DeprecationWarning", str(script)],
        capture_output=True, text=True, env=env, timeout=60,
    )
    assert shown.returncode == 0
    assert "decorators.py:" in shown.stderr and DEPRECATION in shown.stderr
    assert shown.stderr.count("DeprecationWarning") == 1

    raised = subprocess.run(
        [sys.executable, "-W", "error::DeprecationWarning", str(script)],
        capture_output=True, text=True, env=env, timeout=60,
    )
    assert raised.returncode == 1
    assert f"DeprecationWarning: {DEPRECATION}" in raised.stderr
    assert "done" not in raised.stdout
