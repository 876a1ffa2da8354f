"""The demo application served for real: examples/demo_app.py under uvicorn on 127.0.0.1."""

import pathlib

import httpx
import pytest
import yaml

from live_server import demo_server

CONFIG = pathlib.Path(__file__).resolve().parents[1] / "examples" / "demo_config.yaml"


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    log = tmp_path_factory.mktemp("demo") / "demo.log"
    with demo_server(log) as base, httpx.Client(base_url=base, timeout=30) as client:
        yield client, log


@pytest.fixture(scope="module")
def config_data():
    return yaml.safe_load(CONFIG.read_text(encoding="utf-8"))


def test_prints_the_real_address_once_listening(served):
    client, log = served
    assert client.base_url.port != 0
    assert log.read_text().count("Configuration page: ") == 1
    assert "Loaded " in log.read_text() and "orders-api" in log.read_text()


def test_page_and_schema(served):
    client, _ = served
    page = client.get("")
    assert page.status_code == 200 and page.headers["content-type"].startswith("text/html")
    assert "<html" in page.text.lower()
    schema = client.get("schema/").json()
    assert schema["title"] == "Demo service"
    assert {"name", "server", "storage", "limits"} <= set(schema["properties"])


@pytest.mark.parametrize("query", [{}, {"default": "false"}])
def test_examples_validate(served, query):
    client, _ = served
    example = client.get("mock/", params=query)
    assert example.status_code == 200
    assert client.post("validate/", json=example.json()).json() == {"result": True, "detail": []}
    dumped = client.get("yaml/", params=query).json()
    assert set(dumped) == {"data", "yaml"}
    assert yaml.safe_load(dumped["yaml"]) == dumped["data"]
    assert not any(line.lstrip().startswith("#") for line in dumped["yaml"].splitlines())


def test_post_yaml_writes_the_comments(served, config_data):
    client, _ = served
    res = client.post("yaml/", json=config_data)
    assert res.status_code == 200
    body = res.json()
    assert body["data"]["name"] == "orders-api"
    assert yaml.safe_load(body["yaml"]) == body["data"]
    assert "# HTTP server" in body["yaml"] and "# S3 bucket" in body["yaml"]
    plain = client.post("yaml/", params={"comment": "false", "indent": 4}, json=config_data).json()
    assert "#" not in plain["yaml"] and "\n    host: 127.0.0.1" in plain["yaml"]


def test_invalid_data(served, config_data):
    client, _ = served
    bad = {**config_data, "server": {**config_data["server"], "workers": 0}}
    verdict = client.post("validate/", json=bad).json()
    assert verdict["result"] is False and verdict["detail"]
    assert client.post("yaml/", json=bad).status_code == 422
    assert client.post("data-dict/", json={"storage": {"kind": "tape"}}).status_code == 422
    not_json = client.post(
        "validate/", content=b"not json", headers={"content-type": "application/json"}
    )
    assert not_json.status_code == 422


def test_data_dict(served, config_data):
    client, _ = served
    example = client.get("data-dict/")
    assert example.status_code == 200
    assert set(example.json()) == {"service", "listen_url", "storage_url"}
    res = client.post("data-dict/", json=config_data)
    assert res.status_code == 200
    assert res.json() == {
        "service": "orders-api",
        "listen_url": "http://127.0.0.1:8080",
        "storage_url": "s3://orders-archive",
    }
