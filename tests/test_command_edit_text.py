"""`tavrin edit` for the page's text view: checking typed YAML, writing form edits into the file's
own text, and saving the text as typed; through a real server on 127.0.0.1."""

import pytest

from command_runner import edit_client, edit_server

ORIGINAL = "# my service\nname: orders  # stable\nserver:\n  port: 8081\n"


@pytest.fixture
def served(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config) as address, edit_client(address) as client:
        yield client, config


@pytest.mark.parametrize(
    "text, valid, problems",
    [
        ("name: a\n", True, []),
        ("name: a\nserver:\n  port: [1\n", False, [(4, 1, [])]),
        ("name: a\nserver:\n  port: high\n", False, [(3, 9, ["server", "port"])]),
        ("server: {}\n", False, [(1, 1, ["name"])]),
    ],
)
def test_check_yaml_places_problems_at_their_line(served, text, valid, problems):
    client, _ = served
    answer = client.post("check-yaml/", json={"yaml": text})
    assert answer.status_code == 200
    body = answer.json()
    assert body["valid"] is valid
    assert [(p["line"], p["column"], p["loc"]) for p in body["problems"] if not p["hint"]] == problems
    assert all(p["msg"] for p in body["problems"])


def test_yaml_text_changes_only_the_changed_value(served):
    client, config = served
    data = {"name": "orders", "server": {"port": 9000}}
    answer = client.post("file/text/", json={"text": ORIGINAL, "data": data})
    assert answer.status_code == 200
    assert answer.json()["text"] == ORIGINAL.replace("8081", "9000")
    assert client.post("file/text/", json={"text": "a: [1\n", "data": data}).status_code == 400
    assert client.post("file/text/", json={"text": ORIGINAL, "data": {"server": {"port": 1}}}).status_code == 422
    assert config.read_text(encoding="utf-8") == ORIGINAL


@pytest.mark.parametrize(
    "text, status",
    [
        ("name: [unclosed\n", 422),
        ("server:\n  port: high\n", 422),
        ("name: 'a\\ud800'\n", 422),  # a lone surrogate, as JSON can send it
    ],
)
def test_save_text_refuses_what_does_not_validate(served, text, status):
    client, config = served
    payload = '{"yaml": "' + text.replace("\n", "\\n") + '"}'
    answer = client.put("file/text/", content=payload, headers={"Content-Type": "application/json"})
    assert answer.status_code == status, answer.text
    assert config.read_text(encoding="utf-8") == ORIGINAL


def test_text_routes_want_the_token(tmp_path):
    import httpx

    config = tmp_path / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config) as address, httpx.Client(base_url=address.split("?")[0], timeout=30) as client:
        assert client.post("check-yaml/", json={"yaml": "name: a\n"}).status_code == 403
        assert client.post("file/text/", json={"text": ORIGINAL, "data": {}}).status_code == 403
        assert client.put("file/text/", json={"yaml": "name: a\n"}).status_code == 403
    assert config.read_text(encoding="utf-8") == ORIGINAL


def test_save_text_refuses_a_file_changed_on_disk(served):
    client, config = served
    version = client.get("file/").json()["version"]
    config.write_text(ORIGINAL + "# theirs\n", encoding="utf-8")
    answer = client.put("file/text/", params={"version": version}, json={"yaml": "name: mine\n"})
    assert answer.status_code == 409
    assert answer.json()["detail"]["data"]["name"] == "orders"
    assert config.read_text(encoding="utf-8") == ORIGINAL + "# theirs\n"


def test_save_text_writes_the_text_as_typed(served):
    client, config = served
    typed = "# mine\r\nname:   'billing'   # spaced\r\nserver: {port: 7000}\r\n"
    answer = client.put("file/text/", json={"yaml": typed})
    assert answer.status_code == 200 and answer.json()["saved"] is True
    assert config.read_bytes() == typed.encode("utf-8")
    assert (config.parent / "service.yaml.bak").read_text(encoding="utf-8") == ORIGINAL
