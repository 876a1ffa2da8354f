"""model_validate_yaml: a failed validation carries notes that point into the file.

Each error gets a note `file:line:col: loc: message`; hints follow where YAML 1.1 read the text
otherwise than its author meant (an unquoted `on:` key, a version number, an empty file).
"""

from typing import Dict, List, Literal, Union

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from pydantic import ConfigDict, Field, ValidationError

from tavrin import ConfigNode

INT_PARSING = "Input should be a valid integer, unable to parse string as an integer"


class Train(ConfigNode):
    batch_size: int
    lr: float = 0.1


class Data(ConfigNode):
    train: Train


class Strict(ConfigNode):
    model_config = ConfigDict(extra="forbid")
    name: str = "strict"


class Disk(ConfigNode):
    kind: Literal["disk"] = "disk"
    path: str


class S3(ConfigNode):
    kind: Literal["s3"] = "s3"
    bucket: str


class Window(ConfigNode):
    low: int = 0
    high: int = 1

    def verify_constraints(self):
        if self.low > self.high:
            raise ValueError("low must not exceed high")
        return self


class Config(ConfigNode):
    data: Data
    strict: Strict = Strict()
    ports: List[int] = []
    limits: Dict[str, int] = {}
    storage: Union[Disk, S3] = Field(default=Disk(path="/tmp"), discriminator="kind")
    python: str = "3.11"
    window: Window = Window()


class Workflow(ConfigNode):
    on: str
    name: str = "ci"


VALID_DATA = "data: {train: {batch_size: 1}}\n"

CASES = [
    pytest.param(
        Config,
        "data:\n  train:\n    batch_size: many\n",
        ["{f}:3:17: data.train.batch_size: " + INT_PARSING],
        id="type error deep in a tree",
    ),
    pytest.param(
        Config,
        "data:\n  train:\n    lr: 0.5\n",
        ["{f}:3:5: data.train.batch_size: Field required"],
        id="missing field: its parent mapping",
    ),
    pytest.param(
        Config,
        "data:\n  train:\n",
        ["{f}:2:3: data.train: Input should be a valid dictionary or instance of Train"],
        id="empty value: its key",
    ),
    pytest.param(
        Config,
        VALID_DATA + "strict:\n  name: a\n  colour: red\n",
        ["{f}:4:3: strict.colour: Extra inputs are not permitted"],
        id="extra field: its key",
    ),
    pytest.param(
        Config,
        VALID_DATA + "ports: [80, http, 443]\n",
        ["{f}:2:13: ports.1: " + INT_PARSING],
        id="list item",
    ),
    pytest.param(
        Config,
        VALID_DATA + "limits:\n  cpu: 2\n  memory: lots\n",
        ["{f}:4:11: limits.memory: " + INT_PARSING],
        id="dict value",
    ),
    pytest.param(
        Config,
        VALID_DATA + "storage:\n  kind: s3\n  region: eu\n",
        ["{f}:3:3: storage.s3.bucket: Field required"],
        id="union member",
    ),
    pytest.param(
        Config,
        "",
        ["{f}: Input should be a valid dictionary or instance of Config", "{f}: hint: the file is empty"],
        id="empty file",
    ),
    pytest.param(
        Config,
        "# nothing here yet\n",
        ["{f}: Input should be a valid dictionary or instance of Config", "{f}: hint: the file is empty"],
        id="only a comment",
    ),
    pytest.param(
        Workflow,
        "name: build\non: push\n",
        [
            "{f}:1:1: on: Field required",
            '{f}:2:1: hint: YAML reads the unquoted key on as the boolean True; write it as "on": to use it as a name',
        ],
        id="on: key",
    ),
    pytest.param(
        Config,
        VALID_DATA + "python: 3.10\n",
        [
            "{f}:2:9: python: Input should be a valid string",
            '{f}:2:9: hint: YAML reads 3.10 as the number 3.1; write it as "3.10" to keep it as text',
        ],
        id="version number",
    ),
    pytest.param(
        Config,
        VALID_DATA + "window:\n  low: 5\n  high: 1\n",
        ["{f}:3:3: window: Value error, low must not exceed high"],
        id="verify_constraints: the mapping of its node",
    ),
    pytest.param(
        Config,
        "base: &base {batch_size: x}\ndata:\n  train:\n    <<: *base\n",
        ["{f}:1:26: data.train.batch_size: " + INT_PARSING],
        id="merge key: where the value stands",
    ),
    pytest.param(
        Config,
        "base: &base {batch_size: 80}\ndata:\n  train:\n    <<: *base\n    batch_size: eighty\n",
        ["{f}:5:17: data.train.batch_size: " + INT_PARSING],
        id="merge key: the explicit key wins",
    ),
    pytest.param(
        Config,
        "data:\n  train:\n    batch_size: 80\n    batch_size: eighty\n",
        [
            "{f}:4:17: data.train.batch_size: " + INT_PARSING,
            "{f}:4:5: data.train.batch_size: duplicate key: replaces the value given at 3:5",
        ],
        id="duplicate key: the last one wins, and is reported",
    ),
    pytest.param(
        Config,
        "data: {train: {batch_size: x}}\ndata:\n  train: {batch_size: y}\n",
        [
            "{f}:3:23: data.train.batch_size: " + INT_PARSING,
            "{f}:2:1: data: duplicate key: replaces the value given at 1:1",
        ],
        id="duplicate section: the last one wins, and is reported",
    ),
]


@pytest.mark.parametrize("model, text, notes", CASES)
def test_notes_point_into_the_file(tmp_path, model, text, notes):
    path = tmp_path / "config.yaml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValidationError) as info:
        model.model_validate_yaml(str(path))
    assert info.value.__notes__ == [note.format(f=path) for note in notes]
    # The same exception as validating the parsed data, notes aside.
    with pytest.raises(ValidationError) as plain:
        model.model_validate(yaml.safe_load(text))
    assert type(info.value) is type(plain.value)
    assert info.value.errors(include_context=False) == plain.value.errors(include_context=False)
    assert str(info.value) == str(plain.value)


def test_notes_name_the_file_as_given(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "ports.yaml").write_text(VALID_DATA + "ports: [x]\n", encoding="utf-8")
    with pytest.raises(ValidationError) as info:
        Config.model_validate_yaml("ports.yaml")
    assert info.value.__notes__ == ["ports.yaml:2:9: ports.0: " + INT_PARSING]


def test_a_file_changed_since_reading_still_gets_its_notes_without_places(tmp_path, monkeypatch):
    path = tmp_path / "config.yaml"
    path.write_text("data:\n  train:\n    batch_size: many\n", encoding="utf-8")
    real_load = yaml.safe_load

    def load_then_remove(stream):
        data = real_load(stream)
        path.unlink()
        return data

    monkeypatch.setattr(yaml, "safe_load", load_then_remove)
    with pytest.raises(ValidationError) as info:
        Config.model_validate_yaml(path)
    assert info.value.__notes__ == [f"{path}: data.train.batch_size: " + INT_PARSING]


def test_valid_files_load_unchanged(tmp_path):
    text = "data:\n  train:\n    batch_size: 4\nports: [80]\npython: '3.10'\n"
    path = tmp_path / "config.yaml"
    path.write_text(text, encoding="utf-8")
    assert Config.model_validate_yaml(path) == Config.model_validate(yaml.safe_load(text))


# ---- every note lands on what the error's loc names -------------------------------------------


class Tables(ConfigNode):
    lists: Dict[str, List[int]] = {}
    tables: Dict[str, Dict[str, int]] = {}


names = st.text(alphabet="abcdefgh", min_size=1, max_size=6)
# Unique wrong values and wrong (integer) keys, so that each note can be checked by its text.
bad_values = st.integers(0, 10**6).map(lambda n: f"bad{n}")
bad_keys = st.integers(1000, 10**6)
items = st.one_of(st.integers(0, 99), bad_values)
keys = st.one_of(names, bad_keys)
trees = st.fixed_dictionaries(
    {
        "lists": st.dictionaries(keys, st.lists(items, max_size=4), max_size=4),
        "tables": st.dictionaries(names, st.dictionaries(keys, items, max_size=3), max_size=3),
    }
)
styles = st.fixed_dictionaries({"default_flow_style": st.sampled_from([False, True, None]), "indent": st.integers(2, 6)})


def pointed_at(error):
    """The text the note of `error` must point at: the wrong key, or the wrong value."""
    if error["loc"][-1] == "[key]":
        return str(error["loc"][-2])
    return str(error["input"])


def shadowing(shadow, how):
    """Text above a block mapping that YAML overrides with its keys: none, duplicates, a merge."""
    if how == "duplicate keys":
        return yaml.safe_dump(shadow, default_flow_style=False)
    if how == "merge key":
        return f"base: &base {yaml.safe_dump(shadow, default_flow_style=True, width=10**6)}<<: *base\n"
    return ""


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(tree=trees, style=styles, shadow=trees, how=st.sampled_from(["", "duplicate keys", "merge key"]))
def test_every_note_lands_on_the_key_or_value_its_loc_names(tmp_path, tree, style, shadow, how):
    above = shadowing(shadow, how)
    if above:
        style = {**style, "default_flow_style": False}
    text = above + yaml.safe_dump(tree, **style)
    assert {k: v for k, v in yaml.safe_load(text).items() if k != "base"} == tree
    path = tmp_path / "tables.yaml"
    path.write_text(text, encoding="utf-8")
    try:
        Tables.model_validate_yaml(path)
    except ValidationError as error:
        errors, notes = error.errors(), error.__notes__
    else:
        return
    lines = text.splitlines()
    # An integer key where a name is expected is a trap, named after its error.
    hints = [note for note in notes if ": hint: " in note]
    assert all("YAML reads the key " in hint for hint in hints)
    notes = [note for note in notes if ": hint: " not in note]
    # Then one note for each key given again, at the later one.
    duplicates = notes[len(errors):]
    assert len(duplicates) == (len(tree) if how == "duplicate keys" else 0)
    assert all(" duplicate key: replaces the value given at " in note for note in duplicates)
    notes = notes[: len(errors)]
    for error, note in zip(errors, notes):
        place, _, rest = note[len(str(path)) + 1 :].partition(": ")
        line, column = map(int, place.split(":"))
        assert rest == f"{'.'.join(map(str, error['loc']))}: {error['msg']}"
        assert lines[line - 1][column - 1 :].startswith(pointed_at(error)), (note, text)
        # The value that was validated, never one it overrode.
        assert line > len(above.splitlines()), (note, text)


# ---- YAML given as text --------------------------------------------------------------------------


@pytest.mark.parametrize("name, where", [(None, "<string>"), ("app.yaml", "app.yaml")])
def test_text_is_validated_with_notes_naming_it(name, where):
    text = "train:\n  batch_size: lots\n"
    options = {} if name is None else {"name": name}
    assert Data.model_validate_yaml_text("train: {batch_size: 4}\n", **options) == Data(
        train=Train(batch_size=4)
    )
    with pytest.raises(ValidationError) as caught:
        Data.model_validate_yaml_text(text, **options)
    assert caught.value.__notes__ == [f"{where}:2:15: train.batch_size: {INT_PARSING}"]


def test_text_that_does_not_parse_is_a_yaml_error_naming_it():
    with pytest.raises(yaml.YAMLError, match="^Yaml text app.yaml failed to load: ") as caught:
        Data.model_validate_yaml_text("train: [\n", name="app.yaml")
    assert isinstance(caught.value.__context__, yaml.YAMLError)
    with pytest.raises(TypeError, match="argument 'text' must be str, not bytes"):
        Data.model_validate_yaml_text(b"train: {}\n")
