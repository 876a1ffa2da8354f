"""The demo application served for real: examples/demo_app.py under uvicorn on 127.0.0.1."""

import contextlib
import pathlib
import socket
import subprocess
import sys
import time

import httpx
import pytest
import yaml

ROOT = pathlib.Path(__file__).resolve().parents[1]
DEMO = ROOT / "examples" / "demo_app.py"
CONFIG = ROOT / "examples" / "demo_config.yaml"
START_TIMEOUT_S = 60  # generous: the suite also runs under AddressSanitizer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def demo_server(log_path):
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            [sys.executable, str(DEMO), "--port", str(port)], stdout=log, stderr=subprocess.STDOUT
        )
        try:
            deadline = time.monotonic() + START_TIMEOUT_S
            while True:
                if proc.poll() is not None:
                    output = log_path.read_text()
                    raise RuntimeError(f"demo exited with {proc.returncode}:\n{output}")
                try:
                    if httpx.get(base + "/cfg/schema/", timeout=2).status_code == 200:
                        break
                except httpx.TransportError:
                    pass
                if time.monotonic() > deadline:
                    raise RuntimeError(f"demo did not answer:\n{log_path.read_text()}")
                time.sleep(0.1)
            yield base + "/cfg/"
        finally:
            proc.terminate()
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    log = tmp_path_factory.mktemp("demo") / "demo.log"
    with demo_server(log) as base, httpx.Client(base_url=base, timeout=30) as client:
        yield client, log


@pytest.fixture(scope="module")
def config_data():
    return yaml.safe_load(CONFIG.read_text(encoding="utf-8"))


def test_prints_the_page_address(served):
    client, log = served
    assert f"Configuration page: {client.base_url}" in log.read_text()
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


def test_template_flag_writes_a_loadable_example(tmp_path):
    target = tmp_path / "template.yaml"
    done = subprocess.run(
        [sys.executable, str(DEMO), "--template", str(target)],
        capture_output=True,
        text=True,
        timeout=START_TIMEOUT_S,
    )
    assert done.returncode == 0, done.stderr
    text = target.read_text(encoding="utf-8")
    assert text.startswith("#") and "# HTTP server" in text
    from tavrin import ConfigNode  # noqa: F401  (the demo's model needs the package)

    sys.path.insert(0, str(DEMO.parent))
    try:
        from demo_config import AppConfig
    finally:
        sys.path.remove(str(DEMO.parent))
    assert isinstance(AppConfig.model_validate_yaml(target), AppConfig)
