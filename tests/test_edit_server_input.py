"""`tavrin edit` and its page's routes on hostile input, on a real uvicorn on 127.0.0.1: each bad
input gets a 400 or 422 with its reason, and validate/ agrees with what the other routes accept."""

import pytest

import yaml_bombs
from command_runner import edit_client, edit_server

ORIGINAL = "name: orders\nsettings: {}\n"
SURROGATE = '{"name": "a\\ud800", "settings": null}'


def nested(depth):
    value = 1
    for _ in range(depth):
        value = {"a": value}
    return value


@pytest.fixture(scope="module")
def plugin(tmp_path_factory):
    config = tmp_path_factory.mktemp("input") / "plugin.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config, model="command_models:Plugin") as address, edit_client(address) as client:
        yield client, config


@pytest.fixture
def fresh(plugin):
    client, config = plugin
    config.write_text(ORIGINAL, encoding="utf-8")
    yield client, config
    config.write_text(ORIGINAL, encoding="utf-8")
    config.with_name("plugin.yaml.bak").unlink(missing_ok=True)


BODY_ROUTES = [("POST", "yaml/"), ("POST", "data-dict/"), ("PUT", "file/")]


@pytest.mark.parametrize("body, where", [
    (SURROGATE, ["body", "name"]),
    ('{"name": "x", "settings": {"k\\udfff": 1}}', ["body", "settings"]),
    ({"name": "x", "settings": nested(230)}, None),
], ids=["surrogate in a value", "surrogate in a key", "nesting too deep"])  # fmt: skip
def test_data_that_cannot_be_written_is_invalid_on_every_route(fresh, body, where):
    client, config = fresh
    send = {"content": body, "headers": {"Content-Type": "application/json"}} if isinstance(body, str) else {"json": body}
    for method, path in BODY_ROUTES:
        answer = client.request(method, path, **send)
        assert answer.status_code == 422, (path, answer.text)
        (error,) = answer.json()["detail"][:1]
        assert ("not valid Unicode" in error["msg"]) or ("levels deep" in error["msg"])
        if where:
            assert error["loc"][: len(where)] == where
    verdict = client.post("validate/", **send).json()
    assert verdict["result"] is False and verdict["detail"]
    assert config.read_text(encoding="utf-8") == ORIGINAL


def test_free_form_values_as_deep_as_can_be_written_pass_everywhere(fresh):
    client, config = fresh
    body = {"name": "x", "settings": nested(150)}
    assert client.post("validate/", json=body).json()["result"] is True
    assert client.post("yaml/", json=body).status_code == 200
    assert client.put("file/", json=body).status_code == 200
    assert client.get("file/").json()["data"] == body


@pytest.mark.parametrize("text, reason", [
    ("[" * 10_000 + "]" * 10_000, "1:201: found a collection nested more than 200 levels deep"),
    ("a: " + "[" * 300 + "]" * 300, "1:203: found a collection nested more than 200 levels deep"),
    ("a: " + "1" * 5000, "cannot be read as data"),
    ('a: "x\\ud800"', "1:8: found invalid Unicode character escape code"),
    ("a: [unclosed\n", "expected ',' or ']'"),
])  # fmt: skip
def test_yaml_the_page_cannot_hold_is_a_400_with_its_reason(plugin, text, reason):
    client, _ = plugin
    answer = client.post("parse-yaml/", json={"yaml": text})
    assert answer.status_code == 400
    assert reason in answer.json()["detail"]


@pytest.mark.parametrize("text, later, earlier", [
    ("1: int\n'1': str\n", "2:1", 1),
    ("a: 1\nb: 2\na: 3\n", "3:1", 1),
    ("outer:\n  true: x\n  'true': y\n", "3:3", 2),
    ("x: {null: 1, None: 2}\n", "1:14", 1),
])  # fmt: skip
def test_two_keys_that_become_one_json_key_are_an_error_naming_both_lines(plugin, text, later, earlier):
    client, _ = plugin
    answer = client.post("parse-yaml/", json={"yaml": text})
    assert answer.status_code == 400, answer.text
    assert answer.json()["detail"].startswith(f"{later}: this key and the key on line {earlier} are the same key ")


def test_merge_keys_and_anchors_still_load(plugin):
    client, _ = plugin
    text = "base: &b {x: 1, y: 2}\nover:\n  <<: *b\n  x: 3\n" + yaml_bombs.ORDINARY
    answer = client.post("parse-yaml/", json={"yaml": text})
    assert answer.status_code == 200, answer.text
    data = answer.json()["data"]
    assert data["over"] == {"x": 3, "y": 2} and data["s59"]["restart"] == "always"


@pytest.mark.parametrize("name", list(yaml_bombs.BOMBS))
def test_alias_bombs_are_refused_at_once_by_parse_yaml_and_file(fresh, name):
    client, config = fresh
    bomb = yaml_bombs.BOMBS[name]
    parsed = client.post("parse-yaml/", json={"yaml": bomb})
    assert parsed.status_code == 400 and "excessive aliasing" in parsed.json()["detail"]
    config.write_text(bomb, encoding="utf-8")
    read = client.get("file/")
    assert read.status_code == 400 and "excessive aliasing" in read.json()["detail"]


def test_a_read_only_file_is_not_saved_and_the_page_hears_why(fresh):
    client, config = fresh
    config.chmod(0o444)
    try:
        answer = client.put("file/", json={"name": "x"})
    finally:
        config.chmod(0o644)
    assert answer.status_code == 409
    assert answer.json()["detail"] == f"cannot save {config}: the file is read-only (mode 0444); make it writable to save it"
    assert config.read_text(encoding="utf-8") == ORIGINAL
