"""The router's routes that read YAML text for the page's text view: parse-yaml/ and check-yaml/,
with the guards of the edit server's reader, on an application's own FastAPI app."""

import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient
from pydantic import Field

from tavrin import ConfigNode

import yaml_bombs


class Server(ConfigNode):
    """Where the service listens."""

    port: int = Field(default=8080, ge=1)


class Service(ConfigNode):
    """A service."""

    name: str
    server: Server = Server()


@pytest.fixture(scope="module")
def client():
    app = FastAPI()
    app.include_router(Service.get_api_router(prefix="/cfg"))
    with TestClient(app, raise_server_exceptions=False) as c:
        yield c


def test_parse_yaml_gives_the_data_fit_for_json(client):
    text = "# mine\nname: x\nwhen: 2024-05-01\nserver: {port: 9000}\n"
    answer = client.post("/cfg/parse-yaml/", json={"yaml": text})
    assert answer.status_code == 200
    assert answer.json() == {"data": {"name": "x", "when": "2024-05-01", "server": {"port": 9000}}}


@pytest.mark.parametrize("text, reason", [
    ("name: x\nserver:\n  port: [1\n", "4:1: "),
    ("name: x\n  bad: indent\n", "2:6: mapping values are not allowed here"),
    ("[" * 10_000 + "]" * 10_000, "nests too deeply"),
    ("a: " + "[" * 300 + "]" * 300, "levels deep"),
    ("a: 1\nb: 2\na: 3\n", "3:1: this key and the key on line 1"),
    *((bomb, "excessive aliasing") for bomb in yaml_bombs.BOMBS.values()),
])  # fmt: skip
def test_text_that_does_not_read_is_a_400_with_its_place(client, text, reason):
    answer = client.post("/cfg/parse-yaml/", json={"yaml": text})
    assert answer.status_code == 400, answer.text
    assert reason in answer.json()["detail"]
    # The live check reports the same problem at its place, never a 500.
    checked = client.post("/cfg/check-yaml/", json={"yaml": text})
    assert checked.status_code == 200 and checked.json()["valid"] is False
    assert checked.json()["data"] is None


@pytest.mark.parametrize("text, valid, problems", [
    ("name: a\n", True, []),
    ("name: a\nserver:\n  port: [1\n", False, [(4, 1, [])]),
    ("name: a\nserver:\n  port: high\n", False, [(3, 9, ["server", "port"])]),
    ("name: a\nserver:\n  port: 0\n", False, [(3, 9, ["server", "port"])]),
    ("server: {}\n", False, [(1, 1, ["name"])]),
])  # fmt: skip
def test_check_yaml_places_model_errors_at_their_key(client, text, valid, problems):
    answer = client.post("/cfg/check-yaml/", json={"yaml": text})
    assert answer.status_code == 200
    body = answer.json()
    assert body["valid"] is valid
    assert [(p["line"], p["column"], p["loc"]) for p in body["problems"] if not p["hint"]] == problems


@pytest.mark.parametrize("text, warnings", [
    ("name: a\nserver:\n  prot: 80\n", [(3, 3, "`prot` is not a field of `server`; did you mean `port`?")]),
    ("name: a\nserver:\n  port: 1:30\n", [(3, 9, 'YAML 1.1 reads 1:30 as the base-60 number 90; write 90 to mean that number, or "1:30" for text')]),
])  # fmt: skip
def test_check_yaml_gives_warnings_that_leave_the_text_valid(client, text, warnings):
    body = client.post("/cfg/check-yaml/", json={"yaml": text}).json()
    assert body["valid"] is True
    assert [(p["line"], p["column"], p["msg"]) for p in body["problems"] if p["warning"]] == warnings
    assert all(p["hint"] for p in body["problems"])  # the page shows them without blocking a save


@pytest.mark.parametrize("path", ["/cfg/parse-yaml/", "/cfg/check-yaml/"])
def test_text_past_the_bound_is_not_read(client, path):
    answer = client.post(path, json={"yaml": "a: " + "x" * (2 << 20)})
    assert answer.status_code == 413
    assert "more than the 2097152" in answer.json()["detail"]
    assert client.post(path, json={"yaml": "name: " + "x" * 1_000_000}).status_code == 200


@pytest.mark.parametrize("body", [{}, {"yaml": 3}, {"text": "a: 1"}, []])
def test_a_body_without_text_gets_the_framework_error(client, body):
    assert client.post("/cfg/parse-yaml/", json=body).status_code == 422
    assert client.post("/cfg/check-yaml/", json=body).status_code == 422
