"""Values that plain JSON cannot hold, over HTTP: infinities and NaN in the router's and the edit
server's answers (written as Infinity, -Infinity and NaN, which Python's json and pydantic read
back), and secrets that a save through the edit server keeps as the file holds them."""

import json
import math

import pytest
from fastapi import FastAPI
from fastapi.exceptions import RequestValidationError
from fastapi.responses import PlainTextResponse
from fastapi.testclient import TestClient

from command_models import Keyring
from command_runner import edit_client, edit_server

INF = float("inf")
JSON = {"content-type": "application/json"}


def read(answer):
    """The answer's JSON, NaN and infinities included, as Python's json reads it."""
    return json.loads(answer.text)


def send(client, method, path, data, **options):
    return client.request(method, path, content=json.dumps(data).encode(), headers=JSON, **options)


@pytest.fixture
def router():
    app = FastAPI()
    app.include_router(Keyring.get_api_router(prefix="/cfg"))
    with TestClient(app) as client:
        yield client


def test_a_schema_with_an_infinite_default_is_served(router):
    answer = router.get("/cfg/schema/")
    assert answer.status_code == 200, answer.text
    assert '"default":Infinity' in answer.text
    assert read(answer) == Keyring.model_json_schema()
    assert read(router.get("/cfg/mock/", params={"default": "true"}))["limit"] == INF


@pytest.mark.parametrize("spelling, value", [(".inf", INF), ("-.inf", -INF), (".NaN", math.nan), ("-.Inf", -INF)])
def test_yaml_read_for_the_page_keeps_non_finite_numbers(router, spelling, value):
    text = f"limit: {spelling}\npassword: p\n"
    parsed = read(router.post("/cfg/parse-yaml/", json={"yaml": text}))["data"]["limit"]
    checked = read(router.post("/cfg/check-yaml/", json={"yaml": text}))
    assert checked["valid"] and checked["problems"] == []
    for got in (parsed, checked["data"]["limit"]):
        assert got == value or (math.isnan(value) and math.isnan(got))


def test_values_sent_with_non_finite_numbers_validate(router):
    body = b'{"limit": -Infinity, "floor": NaN, "password": "p"}'
    assert read(router.post("/cfg/validate/", content=body, headers=JSON)) == {"result": True, "detail": []}
    assert "limit: -.inf\n" in read(router.post("/cfg/yaml/", content=body, headers=JSON))["yaml"]


def test_an_invalid_request_quoting_an_infinity_is_answered_in_any_application(router):
    body = b'{"limit": Infinity, "name": Infinity}'
    answer = router.post("/cfg/yaml/", content=body, headers=JSON)
    assert answer.status_code == 422, answer.text
    assert {"loc": ["body", "name"], "input": INF} == {
        key: value for key, value in read(answer)["detail"][0].items() if key in ("loc", "input")
    }
    # An application's own handler stays in charge.
    app = FastAPI()

    @app.exception_handler(RequestValidationError)
    def own(request, exc):
        return PlainTextResponse("own", status_code=400)

    app.include_router(Keyring.get_api_router(prefix="/cfg"))
    with TestClient(app) as client:
        assert client.post("/cfg/yaml/", content=body, headers=JSON).text == "own"


FILE = (
    "# the vault\n"
    "name: vault   # shown in dashboards\n"
    "limit: .inf\n"
    "floor: -.inf\n"
    "password: 'hunter2'   # rotate monthly\n"
    "api_keys: {prod: abc, test: \"d\\u00e9f\"}\n"
)


@pytest.fixture(scope="module")
def vault(tmp_path_factory):
    """The edit server on a file with infinities and secrets; the file is written anew per test."""
    config = tmp_path_factory.mktemp("vault") / "vault.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config, model="command_models:Keyring") as address, edit_client(address) as client:
        yield client, config


@pytest.fixture
def served(vault):
    client, config = vault
    config.write_text(FILE, encoding="utf-8")
    return client, config


def opened(client):
    answer = client.get("file/")
    assert answer.status_code == 200, answer.text
    return read(answer)


def test_a_file_with_infinities_opens_valid_and_keeps_them_when_another_field_is_saved(served):
    client, config = served
    got = opened(client)
    data = got["data"]
    assert data == {"name": "vault", "limit": INF, "floor": -INF, "password": "hunter2",
                    "api_keys": {"prod": "abc", "test": "déf"}}
    assert read(send(client, "POST", "validate/", data))["result"] is True

    data["name"] = "safe"
    diff = read(send(client, "POST", "file/diff/", data, params={"version": got["version"]}))["diff"]
    assert [line for line in diff if line[:1] in "+-" and line[:3] not in ("---", "+++")] == [
        "-name: vault   # shown in dashboards", "+name: safe   # shown in dashboards"]
    saved = send(client, "PUT", "file/", data, params={"version": got["version"]})
    assert saved.status_code == 200, saved.text
    assert config.read_text(encoding="utf-8") == FILE.replace("name: vault", "name: safe")


def test_unchanged_secrets_go_back_as_the_file_holds_them(served):
    client, config = served
    data = opened(client)["data"]
    data["floor"] = 1.5
    saved = send(client, "PUT", "file/", data)
    assert saved.status_code == 200, saved.text
    assert config.read_text(encoding="utf-8") == FILE.replace("floor: -.inf", "floor: 1.5"), (
        "an unchanged secret sent back with its real value must stay byte for byte"
    )


def test_a_changed_secret_is_saved(served):
    client, config = served
    data = opened(client)["data"]
    data["password"] = "s3cret"
    data["api_keys"]["prod"] = "xyz"
    saved = send(client, "PUT", "file/", data)
    assert saved.status_code == 200, saved.text
    assert Keyring.model_validate_yaml(config).password.get_secret_value() == "s3cret", (
        "a changed secret must be written in the clear (needs the conversion that keeps secrets' "
        "real values, node::file_data)"
    )
    text = config.read_text(encoding="utf-8")
    assert "'**********'" not in text and "# rotate monthly" in text
    assert Keyring.model_validate_yaml(config).api_keys["prod"].get_secret_value() == "xyz"


def test_errors_that_quote_an_infinity_are_answered_not_a_server_error(served):
    client, config = served
    invalid = client.put("file/", content=b'{"password": Infinity}', headers=JSON)
    assert invalid.status_code == 422
    assert read(invalid)["detail"][0]["input"] == INF
    # Changed on disk meanwhile: the 409 carries what the file holds now, its infinities too.
    conflict = send(client, "PUT", "file/", opened(client)["data"], params={"version": "0" * 64})
    assert conflict.status_code == 409
    assert read(conflict)["detail"]["data"]["limit"] == INF
    assert config.read_text(encoding="utf-8") == FILE
