"""tavrin.node: the module, the ConfigNode class, its member table, metadata and validation hook."""

import inspect
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import typing
from pathlib import Path
from typing import Any, List, Union

import fastapi
import loguru
import pydantic
import pydantic_core
import pytest
import yaml
from polyfactory.factories.pydantic_factory import ModelFactory
from pydantic import BaseModel, ValidationError

import tavrin
import tavrin.cli
import tavrin.node
import tavrin.utils
from tavrin.node import ConfigNode
from tavrin.utils import ValidationResult

from node_docstrings import NODE_DOCSTRINGS


# ---- the module ----------------------------------------------------------------------------


def test_module_binds_its_names_in_order():
    # A fresh interpreter: other tests replace and restore module attributes, which reorders them.
    code = (
        "import tavrin.node, json; "
        "print(json.dumps([n for n in vars(tavrin.node) if not n.startswith('__')]))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    public = json.loads(out.stdout)
    assert public == [
        "json", "re", "Path", "Any", "Union", "List", "fastapi", "yaml", "logger",
        "BaseModel", "ValidationError", "model_validator", "ModelFactory",
        "PydanticUndefinedType", "tavrin", "UserSelect", "convert_text_to_comment",
        "ValidationResult", "get_blank_repr_for_field", "YamlResponse", "ui_html", "ConfigNode",
        "update_yaml_text",
    ]  # fmt: skip
    assert tavrin.node.__doc__ is None


@pytest.mark.parametrize(
    "name, expected",
    [
        ("json", json),
        ("re", re),
        ("Path", pathlib.Path),
        ("Any", typing.Any),
        ("Union", typing.Union),
        ("List", typing.List),
        ("fastapi", fastapi),
        ("yaml", yaml),
        ("logger", loguru.logger),
        ("BaseModel", pydantic.main.BaseModel),
        ("ValidationError", pydantic_core.ValidationError),
        ("model_validator", pydantic.functional_validators.model_validator),
        ("ModelFactory", ModelFactory),
        ("PydanticUndefinedType", pydantic_core.PydanticUndefinedType),
        ("tavrin", tavrin),
        ("UserSelect", tavrin.cli.UserSelect),
        ("convert_text_to_comment", tavrin.utils.convert_text_to_comment),
        ("ValidationResult", tavrin.utils.ValidationResult),
        ("get_blank_repr_for_field", tavrin.utils.get_blank_repr_for_field),
        ("YamlResponse", tavrin.utils.YamlResponse),
    ],
)
def test_module_attribute_is_the_imported_object(name, expected):
    assert getattr(tavrin.node, name) is expected


def test_ui_html_is_the_page_of_the_package_directory():
    page = Path(tavrin.__path__[0]).resolve() / "static" / "index.html"
    assert tavrin.node.ui_html == page.read_text(encoding="utf-8")
    assert not hasattr(ConfigNode, "ui_html")


def test_import_fails_without_the_page(tmp_path):
    # The extension alone, without its static directory beside it.
    package_dir = Path(tavrin.__path__[0])
    library = package_dir.parent / ("tavrin" + sysconfig.get_config_var("EXT_SUFFIX"))
    shutil.copy(library, tmp_path / library.name)
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    proc = subprocess.run(
        [sys.executable, "-c", "import tavrin"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60,
    )  # fmt: skip
    assert proc.returncode != 0
    assert "FileNotFoundError" in proc.stderr
    assert "index.html" in proc.stderr


# ---- the class -----------------------------------------------------------------------------


def test_class_object():
    assert ConfigNode.__bases__ == (BaseModel,)
    assert type(ConfigNode) is type(BaseModel)
    assert ConfigNode.__module__ == "tavrin.node"
    assert ConfigNode.__qualname__ == "ConfigNode"
    assert ConfigNode.__name__ == "ConfigNode"
    assert ConfigNode.__doc__ == ""
    assert ConfigNode.model_fields == {}
    assert ConfigNode.model_config == {}
    # __qualname__ leaves the namespace for the type itself, as for any class statement.
    assert list(ConfigNode.__dict__)[:2] == ["__module__", "__doc__"]
    assert isinstance(ConfigNode(), ConfigNode)


def test_node_validator_is_an_after_model_validator():
    validators = ConfigNode.__pydantic_decorators__.model_validators
    assert list(validators) == ["_node_validator"]
    assert validators["_node_validator"].info.mode == "after"


P = inspect.Parameter
EMPTY = P.empty


def pos(name, annotation=EMPTY, default=EMPTY):
    return (name, P.POSITIONAL_OR_KEYWORD, annotation, default)


def kw(name, annotation=EMPTY, default=EMPTY):
    return (name, P.KEYWORD_ONLY, annotation, default)


DUMP_FLAGS = ["by_alias", "exclude_unset", "exclude_defaults", "exclude_none", "round_trip"]

# name, kind, parameters, return annotation; the docstrings stand in NODE_DOCSTRINGS
MEMBERS = [
    ("get_title", "classmethod", [pos("cls")], str),
    ("get_doc", "classmethod", [pos("cls")], str),
    ("get_comment", "classmethod", [pos("cls")], str),
    ("doc", "property", [pos("self")], EMPTY),
    ("title", "property", [pos("self")], EMPTY),
    ("model_validate_yaml", "classmethod",
     [pos("cls", type["ConfigNode"]), pos("yaml_path", Union[Path, str]),
      kw("encoding", str, "utf-8"), kw("strict", bool, None),
      kw("context", dict[str, Any], None)],
     "ConfigNode"),
    ("mock", "classmethod", [pos("cls")], "ConfigNode"),
    ("mock_with_default", "classmethod", [pos("cls")], "ConfigNode"),
    ("mock_with_blank", "classmethod", [pos("cls")], "ConfigNode"),
    ("mock_cli", "classmethod", [pos("cls")], "ConfigNode"),
    ("model_dump_yaml", "method",
     [pos("self"), kw("comment", bool, False), kw("indent", int, 2),
      kw("include", List[str], None), kw("exclude", List[str], None)]
     + [kw(flag, bool, False) for flag in DUMP_FLAGS] + [kw("warnings", bool, True)]
     + [kw("describe", bool, False)],
     str),
    ("model_dump_mock_yaml", "classmethod",
     [pos("cls"), kw("comment", bool, True), kw("indent", int, 2)]
     + [kw(flag, bool, False) for flag in DUMP_FLAGS] + [kw("warnings", bool, True)]
     + [kw("describe", bool, False)],
     str),
    ("_add_comment_in_yaml", "method",
     [pos("self"), pos("yaml_text", str), pos("intent", int),
      pos("base_traces", List[str], None)],
     str),
    ("get_validate_result", "classmethod", [pos("cls"), pos("data", dict)], ValidationResult),
    ("get_api_router", "classmethod",
     [pos("cls"), pos("prefix", str, ""), pos("html", str, ""),
      kw("max_yaml_size", int, 2 << 20)], fastapi.APIRouter),
    ("verify_constraints", "method", [pos("self")], None),
    ("_node_validator", "method", [pos("self")], EMPTY),
    ("edit_data_dict", "method", [pos("self"), pos("data_dict", dict)], None),
    ("get_data_dict", "method", [pos("self"), pos("init_data_dict", dict, None)], dict),
]  # fmt: skip


def member_function(name, kind):
    attr = ConfigNode.__dict__[name]
    if kind == "classmethod":
        assert isinstance(attr, classmethod)
        return attr.__func__
    if kind == "property":
        assert isinstance(attr, property)
        assert attr.fset is None and attr.fdel is None
        return attr.fget
    assert callable(attr) and not isinstance(attr, (classmethod, staticmethod, property))
    return attr


@pytest.mark.parametrize("name, kind, params, returns", MEMBERS, ids=[row[0] for row in MEMBERS])
def test_member_table(name, kind, params, returns):
    func = member_function(name, kind)
    assert func.__name__ == name
    assert func.__qualname__ == "ConfigNode." + name
    assert func.__module__ == "tavrin.node"
    assert func.__doc__ == NODE_DOCSTRINGS[name]

    signature = inspect.signature(func)
    got = [(p.name, p.kind, p.annotation, p.default) for p in signature.parameters.values()]
    assert got == params
    assert signature.return_annotation == returns

    annotations = {p[0]: p[2] for p in params if p[2] is not EMPTY}
    if returns is not EMPTY:
        annotations["return"] = returns
    assert func.__annotations__ == annotations
    positional = tuple(p[3] for p in params if p[1] is P.POSITIONAL_OR_KEYWORD and p[3] is not EMPTY)
    assert func.__defaults__ == (positional or None)
    keyword = {p[0]: p[3] for p in params if p[1] is P.KEYWORD_ONLY and p[3] is not EMPTY}
    assert func.__kwdefaults__ == (keyword or None)


def test_member_table_is_complete():
    names = [row[0] for row in MEMBERS]
    defined = [n for n in ConfigNode.__dict__ if n in names]
    assert sorted(defined) == sorted(names)
    assert list(NODE_DOCSTRINGS) == names


def test_class_methods_bind_the_subclass():
    class Sub(ConfigNode):
        pass

    assert Sub.get_title() == "Sub"
    assert inspect.signature(Sub.mock) == inspect.Signature(return_annotation="ConfigNode")
    assert list(inspect.signature(Sub().get_data_dict).parameters) == ["init_data_dict"]


# ---- title, doc, comment ---------------------------------------------------------------------


def test_base_class_metadata():
    assert ConfigNode.get_title() == "ConfigNode"
    assert ConfigNode.get_doc() == ""
    assert ConfigNode.get_comment() == "ConfigNode"


def make_node(doc=None, config=None, name="Sample"):
    namespace = {"__doc__": doc, "__module__": __name__}
    if config is not None:
        namespace["model_config"] = config
    return type(name, (ConfigNode,), namespace)


@pytest.mark.parametrize(
    "doc, config, title, get_doc, comment",
    [
        (None, None, "Sample", "", "Sample"),
        ("", None, "Sample", "", "Sample"),
        ("Some text.", None, "Sample", "Some text.", "Sample\nSome text."),
        ("Some text.", {"title": ""}, "", "Some text.", "Some text."),
        ("  Padded.  ", {"title": None}, "", "  Padded.  ", "Padded."),
        ("\n    Text\n    ", {"title": "X"}, "X", "\n    Text\n    ", "X\n\n    Text"),
        (None, {"title": "标题"}, "标题", "", "标题"),
        (None, {"title": ""}, "", "", ""),
    ],
)
def test_title_doc_and_comment(doc, config, title, get_doc, comment):
    cls = make_node(doc, config)
    assert cls.get_title() == title
    assert cls.get_doc() == get_doc
    assert cls.get_comment() == comment


def test_metadata_is_read_on_every_call():
    cls = make_node("First.")
    assert cls.get_comment() == "Sample\nFirst."
    cls.model_config["title"] = "Renamed"
    cls.__doc__ = "Second."
    assert cls.get_comment() == "Renamed\nSecond."


def test_comment_and_properties_use_overrides():
    class Custom(ConfigNode):
        """Plain doc."""

        value: int = 1

        @classmethod
        def get_title(cls):
            return "Custom title"

        @classmethod
        def get_doc(cls):
            return "Custom doc"

    assert Custom.get_comment() == "Custom title\nCustom doc"
    instance = Custom()
    assert instance.title == "Custom title"
    assert instance.doc == "Custom doc"


def test_properties_follow_the_class():
    cls = make_node("Doc.", {"title": "T"})
    instance = cls()
    assert (instance.title, instance.doc) == (cls.get_title(), cls.get_doc()) == ("T", "Doc.")


@pytest.mark.parametrize(
    "doc, config, error",
    [
        (None, {"title": 5}, TypeError),  # a title that is not a string cannot be joined
        (b"bytes", None, TypeError),
    ],
)
def test_comment_of_non_text_metadata_fails(doc, config, error):
    cls = make_node(doc, config)
    with pytest.raises(error):
        cls.get_comment()


def test_title_needs_a_mapping_config():
    cls = make_node()
    cls.model_config = None
    with pytest.raises(AttributeError):
        cls.get_title()


# ---- the validation hook ---------------------------------------------------------------------


def test_verify_constraints_of_the_base_does_nothing():
    node = ConfigNode()
    assert node.verify_constraints() is None
    assert node._node_validator() is node


def test_hook_runs_children_before_parents():
    calls = []

    class Recorder(ConfigNode):
        def verify_constraints(self):
            calls.append(type(self).__name__)

    class Leaf(Recorder):
        value: int = 0

    class Branch(Recorder):
        first: Leaf
        second: Leaf

    class Root(Recorder):
        branch: Branch
        leaf: Leaf

    Root.model_validate({"branch": {"first": {}, "second": {}}, "leaf": {"value": 1}})
    assert calls == ["Leaf", "Leaf", "Branch", "Leaf", "Root"]


def test_hook_result_is_ignored():
    class Returns(ConfigNode):
        def verify_constraints(self):
            return "something else"

    instance = Returns()
    assert isinstance(instance, Returns)


@pytest.mark.parametrize("error", [ValueError("bad pair"), AssertionError("bad pair")])
def test_failing_constraint_becomes_a_validation_error(error):
    class Pair(ConfigNode):
        low: int
        high: int

        def verify_constraints(self):
            if self.low > self.high:
                raise error

    assert Pair(low=1, high=2).high == 2
    with pytest.raises(ValidationError) as info:
        Pair(low=3, high=2)
    assert "bad pair" in str(info.value)


def test_other_errors_of_a_constraint_pass_through():
    class Broken(ConfigNode):
        def verify_constraints(self):
            raise KeyError("missing")

    with pytest.raises(KeyError):
        Broken()


def test_hook_sees_the_subclass_override_even_when_nested():
    class Child(ConfigNode):
        n: int

        def verify_constraints(self):
            if self.n < 0:
                raise ValueError("negative")

    class Parent(ConfigNode):
        child: Child

    with pytest.raises(ValidationError) as info:
        Parent.model_validate({"child": {"n": -1}})
    assert info.value.errors()[0]["loc"] == ("child",)
