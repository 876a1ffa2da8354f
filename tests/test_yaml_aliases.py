"""Loading refuses YAML whose aliases blow a small text up into billions of nodes, and keeps
loading ordinary files that use anchors, aliases and merge keys."""

from typing import Any

import pytest
import yaml

from command_runner import tavrin
from tavrin import ConfigNode
from yaml_bombs import BOMBS, ORDINARY, list_bomb


class Anything(ConfigNode):
    value: Any = None


@pytest.mark.parametrize("text", BOMBS.values(), ids=BOMBS.keys())
def test_model_validate_yaml_refuses_excessive_aliasing(tmp_path, text):
    path = tmp_path / "bomb.yaml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(yaml.YAMLError) as info:
        Anything.model_validate_yaml(path)
    assert type(info.value) is yaml.YAMLError
    assert str(info.value).startswith(f"Yaml file {path} failed to load: the document contains "
                                      "excessive aliasing: its aliases stand for ")
    cause = info.value.__context__
    assert isinstance(cause, yaml.composer.ComposerError)
    assert (cause.problem_mark.line, cause.problem_mark.column) == (0, 0)


@pytest.mark.parametrize("text", [
    ORDINARY,
    list_bomb(levels=2, width=9),  # 90 strings: small documents may alias freely
    list_bomb(levels=3, width=6),  # under 1,000 nodes in all: still small
    "a: &a [x, *a]\n",  # a cycle is built as one, as before
], ids=["anchors and merges", "two levels", "three levels", "cycle"])
def test_ordinary_aliasing_loads_as_before(tmp_path, text):
    path = tmp_path / "config.yaml"
    path.write_text(text, encoding="utf-8")
    expected = yaml.safe_load(text)
    try:
        loaded = Anything.model_validate_yaml(path)
    except Exception as error:  # the cycle: pydantic's own refusal, as without the check
        with pytest.raises(type(error)):
            Anything.model_validate(expected)
    else:
        assert loaded == Anything.model_validate(expected)


def test_validate_and_annotate_report_excessive_aliasing(tmp_path):
    path = tmp_path / "bomb.yaml"
    path.write_text(BOMBS["lists"], encoding="utf-8")
    done = tavrin("validate", "test_yaml_aliases:Anything", path)
    assert done.returncode == 1, done.stderr
    assert done.stdout.splitlines()[0].startswith(
        f"{path}:1:1: the document contains excessive aliasing: its aliases stand for ")
    done = tavrin("annotate", "test_yaml_aliases:Anything", path)
    assert done.returncode == 1 and "excessive aliasing" in done.stdout
