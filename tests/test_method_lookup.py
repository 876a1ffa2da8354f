"""ConfigNode's methods find the attributes and methods they use as Python code would, at every
call: through a metaclass's __getattribute__ and __getattr__, an instance's own attributes, and
methods rebound on the class after the first call."""

import pytest

from tavrin import ConfigNode

NodeMeta = type(ConfigNode)


def test_metaclass_getattr_supplies_what_the_class_lookup_misses():
    class Meta(NodeMeta):
        @property
        def model_config(cls):
            raise AttributeError("model_config")

        def __getattr__(cls, name):
            if name == "model_config":
                return {"title": "from __getattr__"}
            return super().__getattr__(name)

    class Cfg(ConfigNode, metaclass=Meta):
        """Doc."""

    assert Cfg.get_title() == "from __getattr__"
    assert Cfg.get_comment() == "from __getattr__\nDoc."


def test_metaclass_getattribute_is_used():
    class Meta(NodeMeta):
        def __getattribute__(cls, name):
            if name == "__doc__":
                return "doc of the metaclass"
            return super().__getattribute__(name)

    class Cfg(ConfigNode, metaclass=Meta):
        """Own doc."""

    assert Cfg.get_doc() == "doc of the metaclass"
    assert Cfg().doc == "doc of the metaclass"


class Child(ConfigNode):
    """A child."""

    value: int = 1


class Parent(ConfigNode):
    """A parent."""

    child: Child = Child()


def node_validator(cls):
    return cls.__pydantic_decorators__.model_validators["_node_validator"].func


def test_an_instance_attribute_comes_before_the_method():
    calls = []
    child = Child()
    object.__setattr__(child, "verify_constraints", lambda: calls.append("own"))
    object.__setattr__(child, "get_title", lambda: "own title")
    assert node_validator(Child)(child) is child
    assert calls == ["own"]
    assert child.title == "own title"


@pytest.mark.parametrize(
    "method, replacement, run, expected",
    [
        ("verify_constraints", lambda self: (_ for _ in ()).throw(ValueError("rebound")),
         lambda: Parent.model_validate({"child": {"value": 2}}), ValueError),
        ("get_title", classmethod(lambda cls: "rebound"), lambda: Child.get_comment(),
         "rebound\nA child."),
        ("get_title", classmethod(lambda cls: f"rebound on {cls.__name__}"),
         lambda: Child().title, "rebound on Child"),
        ("get_doc", staticmethod(lambda: "rebound as a static method"),
         lambda: Child().doc, "rebound as a static method"),
        ("edit_data_dict", lambda self, data: data.update(rebound=True),
         lambda: Parent().get_data_dict(), {"rebound": True}),
    ],
    ids=["verify_constraints", "get_title", "title", "doc", "edit_data_dict"],
)
def test_a_method_rebound_after_a_call_is_used(monkeypatch, method, replacement, run, expected):
    run_before = run()  # warms any lookup cache
    assert run_before is not None
    monkeypatch.setattr(Child, method, replacement)
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(Exception, match="rebound"):
            run()
    else:
        assert run() == expected


def test_the_base_hook_rebound_after_a_validation_runs_on_every_node(monkeypatch):
    assert Parent.model_validate({"child": {"value": 2}}).child.value == 2
    seen = []
    monkeypatch.setattr(ConfigNode, "verify_constraints", lambda self: seen.append(type(self)))
    Parent.model_validate({"child": {"value": 3}})
    assert seen == [Child, Parent]
