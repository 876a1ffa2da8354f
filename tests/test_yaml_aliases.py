"""Loading refuses YAML whose aliases blow a small text up into billions of nodes or a gigabyte of
text, and nesting past 200 levels at its place, and keeps loading ordinary files that use
anchors, aliases and merge keys."""

from typing import Any

import pytest
import yaml

from command_runner import tavrin
from tavrin import ConfigNode
from fastapi import FastAPI
from fastapi.testclient import TestClient

from yaml_bombs import BOMBS, ORDINARY, list_bomb, text_bomb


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


def test_a_model_takes_more_text_through_aliases_than_an_answer(tmp_path):
    # 1 MiB aliased 20 times: 21 MiB of shared text is cheap in a model, too much to answer.
    text = text_bomb(aliases=20)
    path = tmp_path / "config.yaml"
    path.write_text(text, encoding="utf-8")
    loaded = Anything.model_validate_yaml(path)
    assert len(loaded.value) == 20 and len(loaded.value[19]) == 1 << 20
    app = FastAPI()
    app.include_router(Anything.get_api_router(max_yaml_size=4 << 20))
    with TestClient(app) as client:
        answer = client.post("/parse-yaml/", json={"yaml": text})
    assert answer.status_code == 400
    assert answer.json()["detail"].startswith(
        "1:1: the document contains excessive aliasing: its aliases stand for 20971520 bytes of "
        "text, more than its own 1048582 bytes allow")


DEEP = "[" * 300 + "]" * 300
DEEP_BLOCK = "".join(f"{' ' * i}k{i}:\n" for i in range(250)) + " " * 250 + "end: 1\n"


@pytest.mark.parametrize("text, line, column", [
    ("a: " + DEEP, 0, 202),
    ("a: !!str tagged\nb: " + DEEP, 1, 202),  # given up by the fast reader, still followed
    ("a:\t" + DEEP, 0, 202),  # a tab: read by the Python reader, its nesting checked first
    (DEEP_BLOCK, 200, 200),
    ("[" * 5000 + "]" * 5000, 0, 200),
], ids=["flow", "tagged", "tab", "block", "very deep"])  # fmt: skip
def test_nesting_past_200_levels_is_refused_at_its_place(tmp_path, text, line, column):
    path = tmp_path / "deep.yaml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(yaml.YAMLError) as info:
        Anything.model_validate_yaml(path)
    cause = info.value.__context__
    assert isinstance(cause, yaml.composer.ComposerError)
    assert cause.problem == "found a collection nested more than 200 levels deep"
    assert (cause.problem_mark.line, cause.problem_mark.column) == (line, column)


@pytest.mark.parametrize("bomb", ["lists", "text"])
def test_validate_and_annotate_report_excessive_aliasing(tmp_path, bomb):
    path = tmp_path / "bomb.yaml"
    path.write_text(BOMBS[bomb], encoding="utf-8")
    done = tavrin("validate", "test_yaml_aliases:Anything", path)
    assert done.returncode == 1, done.stderr
    assert done.stdout.splitlines()[0].startswith(
        f"{path}:1:1: the document contains excessive aliasing: its aliases stand for ")
    done = tavrin("annotate", "test_yaml_aliases:Anything", path)
    assert done.returncode == 1 and "excessive aliasing" in done.stdout
