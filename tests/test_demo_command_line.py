"""The demo's command line without a server: start-up errors, the port check and --template.

Each run is a real subprocess of examples/demo_app.py; errors must be one clear message and
status 2, never a traceback.
"""

import pathlib
import sys

import pytest

from child_process import run_python

ROOT = pathlib.Path(__file__).resolve().parents[1]
DEMO = ROOT / "examples" / "demo_app.py"
VALID = (ROOT / "examples" / "demo_config.yaml").read_text(encoding="utf-8")


def run_demo(*args, cwd):
    return run_python(DEMO, *args, cwd=cwd)


def assert_clear_error(done, *pieces):
    assert done.returncode == 2, done.stdout + done.stderr
    assert "Traceback" not in done.stderr
    assert "Configuration page" not in done.stdout
    for piece in pieces:
        assert piece in done.stderr


@pytest.mark.parametrize(
    "content, pieces",
    [
        pytest.param(None, ["cannot read", "No such file or directory"], id="missing"),
        pytest.param(
            "name: x\nserver:\n  port: [8080\n",
            ["is not valid YAML: line 4:", "expected ',' or ']'"],
            id="unclosed-list",
        ),
        pytest.param("name: x\n\tstorage: {}\n", ["is not valid YAML: line 2:"], id="tab-indent"),
        pytest.param(
            b"name: \xff\n", ["is not valid YAML", "can't decode byte 0xff"], id="not-utf8"
        ),
        pytest.param(
            "",
            ["invalid configuration", "line 1: configuration: Input should be a valid dictionary"],
            id="empty",
        ),
        pytest.param(
            VALID.replace("workers: 4", "workers: 0"),
            ["line 9: server.workers: Input should be greater than or equal to 1"],
            id="out-of-range",
        ),
        pytest.param(
            VALID.replace("kind: s3", "kind: tape"),
            ["line 16: storage: Input tag 'tape' found using 'kind' does not match"],
            id="bad-tag",
        ),
        pytest.param(
            VALID.replace("  bucket: orders-archive\n", ""),
            ["line 16: storage.s3.bucket: Field required"],
            id="missing-field",
        ),
    ],
)
def test_bad_config_is_one_clear_message(tmp_path, content, pieces):
    config = tmp_path / "config.yaml"
    if isinstance(content, str):
        config.write_text(content, encoding="utf-8")
    elif content is not None:
        config.write_bytes(content)
    done = run_demo("--config", config, "--port", "0", cwd=tmp_path)
    assert_clear_error(done, "error: ", str(config), *pieces)


def test_config_that_is_a_directory(tmp_path):
    done = run_demo("--config", tmp_path, cwd=tmp_path)
    assert_clear_error(done, "cannot read", "Is a directory")


@pytest.mark.parametrize("port", ["-1", "65536", "http", "80.5"])
def test_port_out_of_range_is_refused(tmp_path, port):
    done = run_demo("--port", port, cwd=tmp_path)
    assert_clear_error(done, f"argument --port: '{port}' is not a port number from 0 to 65535")


def test_port_in_use_is_a_clear_error(tmp_path, busy_port):
    done = run_demo("--port", busy_port, cwd=tmp_path)
    assert_clear_error(done, f"cannot listen on 127.0.0.1:{busy_port}")


def test_template_writes_a_loadable_example_ending_with_a_line_break(tmp_path):
    target = tmp_path / "template.yaml"
    done = run_demo("--template", target, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    text = target.read_text(encoding="utf-8")
    assert text.startswith("#") and "# HTTP server" in text and text.endswith("\n")
    sys.path.insert(0, str(DEMO.parent))
    try:
        from demo_config import AppConfig
    finally:
        sys.path.remove(str(DEMO.parent))
    assert isinstance(AppConfig.model_validate_yaml(target), AppConfig)


def test_template_never_overwrites_without_force(tmp_path):
    target = tmp_path / "config.yaml"
    target.write_text("name: mine\n", encoding="utf-8")
    refused = run_demo("--template", target, cwd=tmp_path)
    assert_clear_error(refused, "already exists; use --force to overwrite it")
    assert target.read_text(encoding="utf-8") == "name: mine\n"

    forced = run_demo("--template", target, "--force", cwd=tmp_path)
    assert forced.returncode == 0, forced.stderr
    assert target.read_text(encoding="utf-8").startswith("#")
    assert [p.name for p in tmp_path.iterdir()] == ["config.yaml"]
