"""The router's routes that read YAML text for the page's text view: parse-yaml/ and check-yaml/,
with the guards of the edit server's reader, on an application's own FastAPI app."""

import json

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
    ("name: x\n  bad: indent\n", "2:6: mapping values are not allowed"),
    ("[" * 10_000 + "]" * 10_000, "1:201: found a collection nested more than 200 levels deep"),
    ("a: " + "[" * 300 + "]" * 300, "1:203: found a collection nested more than 200 levels deep"),
    ("a: 1\nb: 2\na: 3\n", "3:1: this key and the key on line 1"),
    ("a: 1\r\nb: \x00\n", "2:4: unacceptable character #x0000: control characters are not allowed"),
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
    (problem,) = checked.json()["problems"]
    assert (problem["line"], problem["column"]) != (0, 0)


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


@pytest.fixture(scope="module")
def small_client():
    """A router whose application allows its YAML routes 300 bytes of body."""
    app = FastAPI()
    app.include_router(Service.get_api_router("/small", max_yaml_size=300))
    with TestClient(app, raise_server_exceptions=False) as c:
        yield c


def chunked(text):
    """The JSON body in pieces, sent without a Content-Length."""
    body = json.dumps({"yaml": text}).encode()
    return (body[i : i + 64] for i in range(0, len(body), 64))


@pytest.mark.parametrize("path", ["/small/parse-yaml/", "/small/check-yaml/"])
def test_an_application_bounds_the_body_by_length_and_as_it_streams(small_client, path):
    long_text = "name: " + "x" * 400
    by_length = small_client.post(path, json={"yaml": long_text})
    assert by_length.status_code == 413
    length = by_length.request.headers["Content-Length"]
    assert by_length.json()["detail"] == (
        f"the request is {length} bytes, more than the 300 bytes this route reads")
    headers = {"Content-Type": "application/json"}
    streamed = small_client.post(path, content=chunked(long_text), headers=headers)
    assert streamed.status_code == 413
    assert streamed.json()["detail"] == "the request is more than the 300 bytes this route reads"
    assert small_client.post(path, content=chunked("name: x\n"), headers=headers).status_code == 200
    assert small_client.post(path, json={"yaml": "name: x\n"}).status_code == 200
    bad_length = {**headers, "Content-Length": "x1"}
    assert small_client.post(path, content=b"{}", headers=bad_length).status_code == 400


def test_the_default_bound_holds_for_a_streamed_body(client):
    answer = client.post("/cfg/parse-yaml/", content=chunked("a: " + "x" * (2 << 20)),
                         headers={"Content-Type": "application/json"})
    assert answer.status_code == 413
    assert "more than the 2097152 bytes" in answer.json()["detail"]


def test_text_the_python_reader_would_take_is_read_by_the_c_reader(client):
    # A tab and a byte-order mark keep loading on the Python reader; the routes read them with C,
    # and still place the keys JSON would merge.
    text = "\ufeffname: x\nserver: {port: 9000}\t\nname: y\n"
    answer = client.post("/cfg/parse-yaml/", json={"yaml": text})
    assert answer.status_code == 400
    assert answer.json()["detail"].startswith("3:1: this key and the key on line 1")
