"""ConfigNode._add_comment_in_yaml on the texts it is handed: where comments go, what it calls."""

import inspect
import itertools
import sys
import typing
from typing import Dict, List, Literal, Union

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from pydantic import Field, create_model

import tavrin.node
from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode
from node_docstrings import NODE_DOCSTRINGS
from yaml_models import Bucket, Disk, Port, Server
from yaml_reference import reference_add_comment, reference_dump


class App(ConfigNode):
    """Application configuration."""

    name: str = "demo"
    server: Server = Server()


DOUBLED = "name: demo\n\nserver:\n\n  port: 8080\n\n"


def test_signature_and_docstring():
    fn = ConfigNode._add_comment_in_yaml
    assert fn.__qualname__ == "ConfigNode._add_comment_in_yaml"
    sig = inspect.signature(fn)
    assert list(sig.parameters) == ["self", "yaml_text", "intent", "base_traces"]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert fn.__defaults__ == (None,)
    assert fn.__annotations__ == {
        "yaml_text": str, "intent": int, "base_traces": typing.List[str], "return": str,
    }
    assert fn.__doc__ == NODE_DOCSTRINGS["_add_comment_in_yaml"]


def test_positional_and_keyword_calls_agree():
    node = App()
    expected = "name: demo\n\n# Server\n# Server settings.\nserver:\n\n\n  # Port\n  # Listening port.\n  port: 8080"
    assert node._add_comment_in_yaml(DOUBLED, 2) == expected
    assert node._add_comment_in_yaml(yaml_text=DOUBLED, intent=2, base_traces=None) == expected


@pytest.mark.parametrize("text", ["\n\nname: x\n\n", "  anything at all  ", ""])
def test_no_node_fields_returns_the_text_itself(text):
    class Scalars(ConfigNode):
        name: str = "x"
        nodes: List[Server] = [Server()]  # nodes in lists are not visited

    assert Scalars()._add_comment_in_yaml(text, 2) is text


@pytest.mark.parametrize(
    "text, expected",
    [
        ("\n\nname: demo\n\nother:\n\n  port: 1\n\n", "name: demo\n\nother:\n\n  port: 1"),
        ("  name: demo\n", "name: demo"),
        ("\n \n", ""),
    ],
)
def test_missing_keys_change_nothing_but_the_stripping(text, expected):
    assert App()._add_comment_in_yaml(text, 2) == expected


def test_running_twice_inserts_every_comment_again():
    node = App()
    once = node._add_comment_in_yaml(DOUBLED, 2)
    twice = node._add_comment_in_yaml(once, 2)
    assert twice == reference_add_comment(node, once, 2)
    assert twice.count("# Server settings.") == 2 and twice.count("# Listening port.") == 2


def test_discriminated_union_second_example():
    class Top(ConfigNode):
        backend: Union[Disk, Bucket] = Field(discriminator="kind")

    text = "backend:\n\n  kind: disk\n\n  path: /srv\n\n"
    assert Top(backend=Disk())._add_comment_in_yaml(text, 4) == (
        "backend:\n\n\n    # Disk\n  kind: disk\n\n  path: /srv"
    )


def test_union_written_with_the_bar_adds_no_trace():
    class Top(ConfigNode):
        backend: Disk | Bucket = Field(discriminator="kind")

    text = "backend:\n\n  kind: disk\n\n  path: /srv\n\n"
    assert Top(backend=Disk())._add_comment_in_yaml(text, 2) == (
        "# Disk\nbackend:\n\n  kind: disk\n\n  path: /srv"
    )


def test_union_without_discriminator_adds_no_trace():
    class Top(ConfigNode):
        backend: Union[Disk, Bucket]

    text = "backend:\n  kind: disk\n  path: /srv\n"
    assert Top(backend=Disk())._add_comment_in_yaml(text, 2).startswith("# Disk\nbackend:")


def test_node_without_title_or_doc_still_has_its_fields_annotated():
    class Bare(ConfigNode):
        model_config = {"title": ""}
        server: Server = Server()

    class Top(ConfigNode):
        bare: Bare = Bare()

    text = "bare:\n  server:\n    port: 8080\n"
    assert Top()._add_comment_in_yaml(text, 2) == (
        "bare:\n\n  # Server\n  # Server settings.\n  server:\n\n    # Port\n    # Listening port.\n    port: 8080"
    )


def test_leaf_comment_goes_above_its_parents_key():
    class Holder(ConfigNode):
        port: Port = Port(1)

    assert Holder()._add_comment_in_yaml("port: 1\n", 2) == "# Port\n# Listening port.\nport: 1"


def test_nodes_inside_lists_and_dicts_get_no_comment():
    class Many(ConfigNode):
        servers: List[Server] = [Server()]
        by_name: Dict[str, Server] = {"main": Server()}

    text = Many().model_dump_yaml()
    assert Many()._add_comment_in_yaml(text, 2) is text


def test_base_traces_place_the_comments_and_stay_unchanged():
    base = ["app"]
    text = "app:\n  name: demo\n  server:\n    port: 8080\n"
    out = App()._add_comment_in_yaml(text, 2, base_traces=base)
    assert base == ["app"]
    assert out == (
        "app:\n  name: demo\n\n  # Server\n  # Server settings.\n  server:\n\n    # Port\n"
        "    # Listening port.\n    port: 8080"
    )


def test_root_model_at_the_top_with_a_node_value():
    class Wrapped(ConfigLeaf):
        root: Server

    out = Wrapped(Server())._add_comment_in_yaml("# Header\n\nport: 8080\n", 2)
    assert out == "# Header\n\n# Server\n# Server settings.\n\n# Port\n# Listening port.\nport: 8080"


def test_indented_first_line_is_stripped_then_read_afresh():
    text = "  name: demo\nserver:\n  port: 8080\n"
    node = App()
    assert node._add_comment_in_yaml(text, 2) == reference_add_comment(node, text, 2)


# ---- overrides and module globals ------------------------------------------------------------


def test_override_in_a_value_class_is_called_through_the_instance():
    calls = []

    class Loud(Server):
        def _add_comment_in_yaml(self, yaml_text, intent, base_traces=None):
            calls.append((yaml_text, intent, base_traces))
            return yaml_text.replace("port: 8080", "port: 8080 # loud")

    class Top(ConfigNode):
        first: Server = Server()
        loud: Loud = Loud()

    text = "first:\n  port: 8080\nloud:\n  port: 8080\n"
    out = Top()._add_comment_in_yaml(yaml_text=text, intent=2)
    (seen_text, seen_intent, seen_traces), = calls
    # The first field's comments are already in the text the override sees.
    assert seen_text.startswith("# Server\n# Server settings.\nfirst:\n\n  # Port")
    assert seen_intent == 2 and seen_traces == ["loud"] and type(seen_traces) is list
    # Loud has no docstring of its own: its comment is the inherited title alone.
    assert out.endswith("port: 8080 # loud\n# Server\nloud:\n  port: 8080 # loud")
    assert out.count("# loud") == 2


def test_override_returning_no_str():
    class Odd(Server):
        def _add_comment_in_yaml(self, yaml_text, intent, base_traces=None):
            return 42

    class Untitled(Odd):
        model_config = {"title": ""}

    class Top(ConfigNode):
        odd: Odd = Odd()

    class Quiet(ConfigNode):
        odd: Untitled = Untitled()

    with pytest.raises(TypeError):
        Top()._add_comment_in_yaml("odd:\n  port: 1\n", 2)
    # Nothing else touches the text, so it is handed back as the override gave it.
    assert Quiet()._add_comment_in_yaml("odd:\n  port: 1\n", 2) == 42


def test_get_comment_override_is_used():
    class Shouting(Server):
        @classmethod
        def get_comment(cls):
            return "SERVER\\n"

    class Top(ConfigNode):
        server: Shouting = Shouting()

    assert Top()._add_comment_in_yaml("server:\n  port: 1\n", 2).startswith("# SERVER\\n\nserver:")


def test_convert_text_to_comment_is_looked_up_at_call_time(monkeypatch):
    calls = []

    def fake(comment_text, indent, indent_level=0):
        calls.append((comment_text, indent, indent_level))
        return "#> " + comment_text.replace("\n", " ")

    monkeypatch.setattr(tavrin.node, "convert_text_to_comment", fake)
    out = App()._add_comment_in_yaml(DOUBLED, 3)
    assert calls == [("Port\nListening port.", 3, 1), ("Server\nServer settings.", 3, 0)]
    assert out == "name: demo\n\n#> Server Server settings.\nserver:\n\n\n#> Port Listening port.\n  port: 8080"


def test_converter_must_give_text(monkeypatch):
    monkeypatch.setattr(tavrin.node, "convert_text_to_comment", lambda **kw: None)
    with pytest.raises(TypeError, match="NoneType"):
        App()._add_comment_in_yaml(DOUBLED, 2)


def test_configNode_and_union_are_looked_up_at_call_time(monkeypatch):
    class Top(ConfigNode):
        backend: Union[Disk, Bucket] = Field(discriminator="kind")

    text = "backend:\n  kind: disk\n"
    monkeypatch.setattr(tavrin.node, "Union", typing.Optional)
    assert Top(backend=Disk())._add_comment_in_yaml(text, 2) == "# Disk\nbackend:\n  kind: disk"
    monkeypatch.setattr(tavrin.node, "ConfigNode", Bucket)
    assert Top(backend=Disk())._add_comment_in_yaml(text, 2) is text
    monkeypatch.delattr(tavrin.node, "ConfigNode")
    with pytest.raises(NameError, match="'ConfigNode'"):
        Top(backend=Disk())._add_comment_in_yaml(text, 2)


# ---- deep trees -------------------------------------------------------------------------------


def chain(depth):
    cls = create_model("Level0", __base__=ConfigNode, value=(int, 0))
    cls.model_config["title"] = "Level 0"
    instance = cls()
    for level in range(1, depth):
        cls = create_model(f"Level{level}", __base__=ConfigNode, child=(cls, ...))
        cls.model_config["title"] = f"Level {level}"
        instance = cls(child=instance)
    return instance


def test_deep_tree_comments_follow_the_depth():
    node = chain(40)
    text = node.model_dump_yaml(comment=True)
    lines = text.splitlines()
    for level in range(1, 39):
        key = lines.index("  " * level + "child:")
        assert lines[key - 1] == "  " * level + f"# Level {38 - level}"
    assert type(node).model_validate(yaml.safe_load(text)) == node


def test_tree_deeper_than_the_recursion_limit_raises():
    node = chain(150)
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(120)
    try:
        with pytest.raises(RecursionError):
            node._add_comment_in_yaml("child:\n", 2)
    finally:
        sys.setrecursionlimit(old)


# ---- the literal steps as an oracle where they are right -------------------------------------

TEXT = st.text(alphabet="abc XYZ.,;!?()-\n", max_size=20)
ONE_LINE = st.text(alphabet="abc XYZ.,;!?()-", max_size=20)
counter = itertools.count()


@st.composite
def clean_trees(draw):
    """Models whose keys are distinct per depth and whose values fit on one line: there the
    literal regular expressions find each key in the right place."""

    def titled(cls):
        cls.model_config["title"] = draw(TEXT)
        return cls

    def node_class(depth):
        fields = {}
        kinds = ["int", "str", "bool", "list", "leaf"] + (["node", "union", "leafnode"] if depth < 3 else [])
        for i in range(draw(st.integers(1, 4))):
            name = "abcd"[depth] + str(i)
            kind = draw(st.sampled_from(kinds))
            if kind == "int":
                fields[name] = (int, draw(st.integers(-5, 5000)))
            elif kind == "str":
                fields[name] = (str, draw(st.text(alphabet="xyz", min_size=1, max_size=5)))
            elif kind == "bool":
                fields[name] = (bool, draw(st.booleans()))
            elif kind == "list":
                fields[name] = (List[int], draw(st.lists(st.integers(0, 9), max_size=3)))
            elif kind == "leaf":
                leaf = titled(create_model(f"Leaf{next(counter)}", __base__=ConfigLeaf,
                                           __doc__=draw(TEXT), root=(int, 1)))
                fields[name] = (leaf, leaf())
            elif kind == "leafnode":
                inner = node_class(depth + 1)
                leaf = titled(create_model(f"Wrap{next(counter)}", __base__=ConfigLeaf,
                                           __doc__=draw(TEXT), root=(inner, inner())))
                fields[name] = (leaf, leaf())
            elif kind == "node":
                inner = node_class(depth + 1)
                fields[name] = (inner, inner())
            else:
                members = []
                for tag in ("p", "q"):
                    member_fields = node_class(depth + 1).model_fields
                    extra = {k: (f.annotation, f.default) for k, f in member_fields.items()}
                    members.append(titled(create_model(
                        f"Member{next(counter)}", __base__=ConfigNode, __doc__=draw(TEXT),
                        kind=(Literal[tag], tag), **extra)))
                fields[name] = (Union[tuple(members)], Field(default=members[0](), discriminator="kind"))
        return titled(create_model(f"Node{next(counter)}", __base__=ConfigNode,
                                   __doc__=draw(TEXT), **fields))

    root = node_class(0)
    root.__doc__ = draw(ONE_LINE)
    return root()


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(node=clean_trees(), indent=st.sampled_from([2, 3, 4]))
def test_same_text_as_the_literal_steps(node, indent):
    text = node.model_dump_yaml(comment=True, indent=indent)
    assert text == reference_dump(node, indent=indent)
    assert node._add_comment_in_yaml(text, indent) == reference_add_comment(node, text, indent)
    assert type(node).model_validate(yaml.safe_load(text)) == node
