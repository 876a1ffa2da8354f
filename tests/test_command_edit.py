"""`tavrin edit`: the model's page served for real on 127.0.0.1, reading and saving one file."""

import hashlib
import os
import re

import pytest

import command_models
from command_runner import edit_client, edit_server, tavrin

Service = command_models.Service


ORIGINAL = "# my service\nname: orders\nserver:\n  port: eighty\n"


@pytest.fixture
def served(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config) as address, edit_client(address) as client:
        yield client, config


def test_serves_the_page_and_the_router_once_listening(served):
    client, _ = served
    page = client.get("")  # answered at once: the address is printed only when listening
    assert page.status_code == 200 and page.headers["content-type"].startswith("text/html")
    assert client.get("schema/").json() == Service.model_json_schema()


def test_reads_the_file_as_data_without_validating_it(served):
    client, config = served
    answer = client.get("file/")
    assert answer.status_code == 200
    version = hashlib.sha256(ORIGINAL.encode()).hexdigest()
    assert answer.json() == {"path": str(config), "version": version, "text": ORIGINAL,
                             "data": {"name": "orders", "server": {"port": "eighty"}}}


def test_saves_a_valid_configuration_and_keeps_the_previous_file(served):
    client, config = served
    changed = {"name": "billing", "server": {"host": "0.0.0.0", "port": 9000}, "storage": {"kind": "s3", "bucket": "b"}}
    answer = client.put("file/", json=changed)
    assert answer.status_code == 200, answer.text
    text = config.read_text(encoding="utf-8")
    version = hashlib.sha256(text.encode()).hexdigest()
    assert answer.json() == {"path": str(config), "saved": True, "changed": True, "version": version}

    saved = Service.model_validate(changed)
    assert text.startswith("# my service\nname: billing\nserver:\n  host: 0.0.0.0\n  port: 9000\n")
    assert Service.model_validate_yaml(config) == saved
    assert (config.parent / "service.yaml.bak").read_text(encoding="utf-8") == ORIGINAL
    assert sorted(p.name for p in config.parent.iterdir()) == ["service.yaml", "service.yaml.bak"]
    assert client.get("file/").json()["data"]["name"] == "billing"


@pytest.mark.parametrize(
    "body",
    [
        {"name": "billing", "server": {"port": "eighty"}},
        {"server": {"port": 1}},
        {"name": "x", "storage": {"kind": "s3"}},
    ],
)
def test_refuses_an_invalid_configuration_and_leaves_the_file(served, body):
    client, config = served
    answer = client.put("file/", json=body)
    assert answer.status_code == 422
    detail = answer.json()["detail"]
    assert detail and all({"type", "loc", "msg"} <= set(error) for error in detail)
    assert config.read_text(encoding="utf-8") == ORIGINAL
    assert not (config.parent / "service.yaml.bak").exists()


def test_parses_yaml_text(served):
    client, _ = served
    answer = client.post("parse-yaml/", json={"yaml": "name: x\nwhen: 2024-05-01\nports: [1, 2]\n"})
    assert answer.status_code == 200
    assert answer.json() == {"data": {"name": "x", "when": "2024-05-01", "ports": [1, 2]}}

    broken = client.post("parse-yaml/", json={"yaml": "name: [x\n"})
    assert broken.status_code == 400
    assert re.fullmatch(r"2:1: (did not find )?expected ',' or '\]'.*", broken.json()["detail"])


def test_without_a_file_there_is_nothing_to_read_or_save(tmp_path):
    with edit_server() as address, edit_client(address) as client:
        assert client.get("file/").status_code == 404
        assert client.put("file/", json={"name": "x"}).status_code == 404
        assert client.post("parse-yaml/", json={"yaml": "a: 1"}).json() == {"data": {"a": 1}}
        assert client.get("mock/").status_code == 200
    assert list(tmp_path.iterdir()) == []


def test_a_new_file_is_created_on_the_first_save(tmp_path):
    config = tmp_path / "new.yaml"
    with edit_server(config) as address, edit_client(address) as client:
        assert client.get("file/").json() == {"path": str(config), "version": "", "data": None}
        assert client.put("file/", json={"name": "fresh"}).status_code == 200
    assert Service.model_validate_yaml(config).name == "fresh"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["new.yaml"]




# ---- saving through the minimal edit: versions, the diff, the backup ---------------------------

USER_FILE = (
    "# Orders service\n"
    "name: orders   # shown in dashboards\n"
    "server:\n"
    "  # Keep in sync with the load balancer.\n"
    "  port: 9000\n"
    "tls_cert: /etc/ssl/orders.pem\n"
)


@pytest.fixture
def user_served(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(USER_FILE, encoding="utf-8")
    with edit_server(config) as address, edit_client(address) as client:
        yield client, config


def with_port(port):
    return {"name": "orders", "server": {"port": port}}


def test_save_changes_one_line_and_shows_it_first(user_served):
    client, config = user_served
    version = client.get("file/").json()["version"]
    diff = client.post("file/diff/", params={"version": version}, json=with_port(9001)).json()
    assert diff["changed"] and diff["version"] == version
    assert [line for line in diff["diff"] if line[:1] in "+-" and line[:3] not in ("---", "+++")] \
        == ["-  port: 9000", "+  port: 9001"]
    assert config.read_text(encoding="utf-8") == USER_FILE  # a preview writes nothing

    answer = client.put("file/", params={"version": version}, json=with_port(9001)).json()
    assert config.read_text(encoding="utf-8") == USER_FILE.replace("9000", "9001")
    assert answer["version"] == client.get("file/").json()["version"] != version
    # Saving the same values again writes nothing.
    again = client.put("file/", params={"version": answer["version"]}, json=with_port(9001))
    assert again.json()["changed"] is False


def test_the_backup_is_the_file_before_the_first_save_of_the_run(user_served):
    client, config = user_served
    for port in (9001, 9002):
        assert client.put("file/", json=with_port(port)).status_code == 200
    assert (config.parent / "service.yaml.bak").read_text(encoding="utf-8") == USER_FILE
    assert "port: 9002" in config.read_text(encoding="utf-8")


def test_a_file_changed_on_disk_is_not_overwritten(user_served):
    client, config = user_served
    version = client.get("file/").json()["version"]
    theirs = USER_FILE.replace("orders", "billing")
    config.write_text(theirs, encoding="utf-8")
    for method, path in (("PUT", "file/"), ("POST", "file/diff/")):
        answer = client.request(method, path, params={"version": version}, json=with_port(9001))
        assert answer.status_code == 409
        detail = answer.json()["detail"]
        assert "changed on disk" in detail["message"]
        assert detail["data"]["name"] == "billing"
        assert detail["version"] == client.get("file/").json()["version"]
    assert config.read_text(encoding="utf-8") == theirs


def test_a_file_that_no_longer_parses_is_left_alone(user_served):
    client, config = user_served
    config.write_text("name: [orders\n", encoding="utf-8")
    answer = client.put("file/", json=with_port(9001))
    assert answer.status_code == 409 and "not valid YAML (2:1:" in answer.json()["detail"]
    assert config.read_text(encoding="utf-8") == "name: [orders\n"
    assert client.get("file/").status_code == 400


def make_fifo(tmp_path):
    path = tmp_path / "pipe.yaml"
    os.mkfifo(path)
    return path


def make_directory(tmp_path):
    path = tmp_path / "dir.yaml"
    path.mkdir()
    return path


def make_device_link(tmp_path):
    path = tmp_path / "null.yaml"
    path.symlink_to("/dev/null")
    return path


def make_link_loop(tmp_path):
    (tmp_path / "a.yaml").symlink_to("b.yaml")
    (tmp_path / "b.yaml").symlink_to("a.yaml")
    return tmp_path / "a.yaml"


@pytest.mark.parametrize("make, reason", [
    (make_fifo, "it is a named pipe (FIFO), not a regular file"),
    (make_directory, "it is a directory, not a regular file"),
    (make_device_link, "it is a device, not a regular file"),
    (make_link_loop, "Too many levels of symbolic links"),
])  # fmt: skip
def test_file_must_be_a_regular_file_or_a_link_to_one(tmp_path, make, reason):
    path = make(tmp_path)
    done = tavrin("edit", "command_models:Service", path, "--port", "0", timeout=30)
    assert done.returncode == 2
    assert f"tavrin edit: error: cannot edit {path}: {reason}" in done.stderr
