"""ConfigNode.model_validate_yaml: reading a YAML file into a validated model instance."""

import builtins
import os
import types
from typing import Optional

import pytest
import yaml
from pydantic import ValidationError

import tavrin.node
from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode


class Database(ConfigNode):
    """Where the data lives."""

    host: str
    port: int = 5432


class AppConfig(ConfigNode):
    name: str
    database: Database


class MaybeNumber(ConfigLeaf):
    root: Optional[int] = None


GOOD = "name: demo\ndatabase:\n  host: db.local\n  port: 6543\n"


def open_fds():
    return len(os.listdir("/proc/self/fd"))


@pytest.fixture
def write(tmp_path):
    def write(content, name="config.yaml"):
        path = tmp_path / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
        return path

    return write


@pytest.fixture
def opened_files(monkeypatch):
    """Records every file that model_validate_yaml opens, through the module's `open`."""
    files = []

    def recording_open(*args, **kwargs):
        handle = builtins.open(*args, **kwargs)
        files.append((args, kwargs, handle))
        return handle

    monkeypatch.setattr(tavrin.node, "open", recording_open, raising=False)
    return files


# ---- loading -------------------------------------------------------------------------------


def test_path_and_str_give_the_same_instance(write):
    path = write(GOOD)
    from_path = AppConfig.model_validate_yaml(path)
    from_str = AppConfig.model_validate_yaml(str(path))
    assert from_path == from_str
    assert isinstance(from_path, AppConfig)
    assert from_path.database == Database(host="db.local", port=6543)


def test_subclass_is_the_class_validated_into(write):
    path = write("host: h\n")
    assert type(Database.model_validate_yaml(path)) is Database
    assert type(Database.model_validate_yaml(yaml_path=path)) is Database


def test_file_is_opened_read_only_as_text_and_closed(write, opened_files):
    path = write(GOOD)
    AppConfig.model_validate_yaml(path, encoding="utf-8-sig")
    [(args, kwargs, handle)] = opened_files
    assert args == (path, "r")
    assert kwargs == {"encoding": "utf-8-sig"}
    assert handle.closed


def test_encoding_is_used(write):
    path = write("name: caf\xe9\ndatabase: {host: h}\n".encode("latin-1"))
    assert AppConfig.model_validate_yaml(path, encoding="latin-1").name == "café"


@pytest.mark.parametrize(
    "content, expected",
    [
        ("", None),
        ("7\n", 7),
        ("- 1\n- 2\n", [1, 2]),
        ("a: [1, {b: c}]\n", {"a": [1, {"b": "c"}]}),
    ],
)
def test_parsed_data_goes_to_model_validate_unchanged(write, content, expected):
    received = []

    class Recorder(ConfigNode):
        @classmethod
        def model_validate(cls, *args, **kwargs):
            received.append((args, kwargs))
            return "validated"

    assert Recorder.model_validate_yaml(write(content)) == "validated"
    assert received == [((expected,), {"strict": None, "context": None})]


def test_strict_and_context_are_passed_on(write):
    received = []

    class Recorder(ConfigNode):
        @classmethod
        def model_validate(cls, *args, **kwargs):
            received.append(kwargs)
            return super().model_validate(*args, **kwargs)

    context = {"who": "test"}
    Recorder.model_validate_yaml(write("{}\n"), strict=True, context=context)
    assert received == [{"strict": True, "context": context}]
    assert received[0]["context"] is context


def test_strict_mode_reaches_pydantic(write):
    path = write("host: h\nport: '80'\n")
    assert Database.model_validate_yaml(path).port == 80
    with pytest.raises(ValidationError):
        Database.model_validate_yaml(path, strict=True)


def test_empty_file_validates_into_a_leaf_that_accepts_none(write):
    path = write("")
    assert MaybeNumber.model_validate_yaml(path).root is None
    with pytest.raises(ValidationError):
        AppConfig.model_validate_yaml(path)


def test_module_yaml_is_looked_up_at_call_time(write, monkeypatch):
    fake = types.SimpleNamespace(safe_load=lambda stream: {"host": "faked"}, YAMLError=Exception)
    monkeypatch.setattr(tavrin.node, "yaml", fake)
    assert Database.model_validate_yaml(write("ignored: true\n")).host == "faked"


# ---- failures --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "content, cause",
    [
        ("name: [unclosed\n", yaml.YAMLError),
        ("key: value\n  bad indent: x\n", yaml.YAMLError),
        ("a: 1\n---\nb: 2\n", yaml.composer.ComposerError),
        (b"name: \xff\xfe\x00bad\n", UnicodeDecodeError),
        ("tab:\n\t- x\n", yaml.scanner.ScannerError),
    ],
)
@pytest.mark.parametrize("as_str", [False, True])
def test_parse_failure_is_one_yaml_error_naming_the_file(write, content, cause, as_str):
    path = write(content)
    before = open_fds()
    with pytest.raises(yaml.YAMLError) as info:
        AppConfig.model_validate_yaml(str(path) if as_str else path)
    error = info.value
    assert type(error) is yaml.YAMLError
    context = error.__context__
    assert isinstance(context, cause)
    assert error.args == (f"Yaml file {path} failed to load: {context}",)
    assert str(error).startswith("Yaml file " + str(path) + " failed to load: ")
    assert error.__cause__ is None and not error.__suppress_context__
    assert open_fds() == before


def test_parse_failure_closes_the_file(write, opened_files):
    with pytest.raises(yaml.YAMLError):
        AppConfig.model_validate_yaml(write("a: 1\n---\nb: 2\n"))
    [(_, _, handle)] = opened_files
    assert handle.closed


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_non_exception_errors_pass_unchanged_and_close_the_file(
    write, monkeypatch, opened_files, error
):
    def interrupted(stream):
        raise error()

    monkeypatch.setattr(tavrin.node.yaml, "safe_load", interrupted)
    with pytest.raises(error) as info:
        AppConfig.model_validate_yaml(write(GOOD))
    assert info.value.__context__ is None
    [(_, _, handle)] = opened_files
    assert handle.closed


def test_any_exception_of_the_parser_is_wrapped(write, monkeypatch):
    def broken(stream):
        stream.read()
        raise ZeroDivisionError("boom")

    monkeypatch.setattr(tavrin.node.yaml, "safe_load", broken)
    path = write(GOOD)
    with pytest.raises(yaml.YAMLError, match=r"^Yaml file .* failed to load: boom$") as info:
        AppConfig.model_validate_yaml(path)
    assert isinstance(info.value.__context__, ZeroDivisionError)


def test_open_failures_pass_unchanged(tmp_path, write):
    before = open_fds()
    with pytest.raises(FileNotFoundError):
        AppConfig.model_validate_yaml(tmp_path / "missing.yaml")
    with pytest.raises(IsADirectoryError):
        AppConfig.model_validate_yaml(tmp_path)
    with pytest.raises(LookupError):
        AppConfig.model_validate_yaml(write(GOOD), encoding="no-such-codec")
    assert open_fds() == before


class DescriptorPath:
    """A path that open() would take for the file descriptor it also is."""

    def __fspath__(self):
        return "config.yaml"

    def __index__(self):
        return 0


@pytest.mark.parametrize("descriptor", [0, 1, 2, True, 10**30, DescriptorPath()])
@pytest.mark.parametrize("call", [
    lambda path: AppConfig.model_validate_yaml(path),
    lambda path: AppConfig(name="x", database={"host": "h"}).model_update_yaml(path),
], ids=["model_validate_yaml", "model_update_yaml"])  # fmt: skip
def test_an_integer_path_is_refused_before_anything_is_opened(opened_files, call, descriptor):
    expected = rf"argument 'yaml_path' must be .*, not {type(descriptor).__name__}$"
    with pytest.raises(TypeError, match=expected):
        call(descriptor)
    assert opened_files == []
    os.fstat(0)  # standard input is still open


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without permission")
def test_unreadable_file_fails_with_permission_error(write):
    path = write(GOOD)
    path.chmod(0)
    with pytest.raises(PermissionError):
        AppConfig.model_validate_yaml(path)


def test_validation_failure_is_pydantics_own(write):
    path = write("name: demo\ndatabase:\n  port: not-a-number\n")
    before = open_fds()
    with pytest.raises(ValidationError) as info:
        AppConfig.model_validate_yaml(path)
    locations = [e["loc"] for e in info.value.errors()]
    assert locations == [("database", "host"), ("database", "port")]
    assert open_fds() == before


def test_constraints_of_the_tree_are_verified(write):
    checked = []

    class Limits(ConfigNode):
        low: int
        high: int

        def verify_constraints(self):
            checked.append((self.low, self.high))
            if self.low > self.high:
                raise ValueError("low above high")

    assert Limits.model_validate_yaml(write("low: 1\nhigh: 2\n")).high == 2
    with pytest.raises(ValidationError, match="low above high"):
        Limits.model_validate_yaml(write("low: 3\nhigh: 2\n"))
    assert checked == [(1, 2), (3, 2)]


def test_arguments_are_checked_like_a_python_function():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'yaml_path'"):
        AppConfig.model_validate_yaml()
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        AppConfig.model_validate_yaml("a.yaml", "utf-8")
