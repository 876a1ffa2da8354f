"""The template command of the examples: examples/write_template.py.

One run in a real pseudo-terminal, where the user picks the member of the demo model's
discriminated `storage` union with the arrow keys; the other runs need no terminal.
"""

import importlib.util
import io
import pathlib
import sys

import pytest
import yaml

from child_process import child_env, run_python, terminal_env
from placeholders import STR_BLANK

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "examples" / "write_template.py"


@pytest.fixture(scope="module")
def demo():
    """The demo model module, for the titles and docs the template must show."""
    spec = importlib.util.spec_from_file_location("demo_config_for_tests", ROOT / "examples" / "demo_config.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_script(*args, cwd):
    return run_python(SCRIPT, *args, cwd=cwd)


def line_above(text, line):
    lines = text.splitlines()
    return lines[lines.index(line) - 1]


# --------------------------------------------------------------------------
# Without a terminal.


def test_writes_a_commented_random_template(tmp_path, demo):
    out = tmp_path / "app.yaml"
    done = run_script(out, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"Wrote {out}\n"

    text = out.read_text(encoding="utf-8")
    AppConfig = demo.AppConfig
    assert text.startswith(f"# {AppConfig.get_doc()}\n") and text.endswith("\n")
    assert line_above(text, "server:") == f"# {demo.Server.get_doc()}"
    data = yaml.safe_load(text)
    assert list(data) == list(AppConfig.model_fields)
    assert data["storage"]["kind"] in ("disk", "s3")
    # A random example is a complete configuration: it reads back as one.
    assert AppConfig.model_validate(data).name == data["name"]


def test_default_file_name(tmp_path):
    done = run_script(cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "Wrote config.template.yaml\n"
    assert isinstance(yaml.safe_load((tmp_path / "config.template.yaml").read_text(encoding="utf-8")), dict)


def test_never_overwrites_without_force(tmp_path):
    out = tmp_path / "config.yaml"
    out.write_text("name: mine\n", encoding="utf-8")
    refused = run_script(out, cwd=tmp_path)
    assert refused.returncode == 2
    assert "already exists; use --force to overwrite it" in refused.stderr
    assert out.read_text(encoding="utf-8") == "name: mine\n"

    forced = run_script(out, "--force", cwd=tmp_path)
    assert forced.returncode == 0, forced.stderr
    assert yaml.safe_load(out.read_text(encoding="utf-8"))["name"] != "mine"
    assert [p.name for p in tmp_path.iterdir()] == ["config.yaml"]


def test_interactive_without_a_terminal_writes_nothing(tmp_path):
    out = tmp_path / "config.yaml"
    done = run_script(out, "--interactive", cwd=tmp_path)
    assert done.returncode == 2
    assert "--interactive needs a terminal; nothing written" in done.stderr
    assert list(tmp_path.iterdir()) == []


def test_unwritable_target_is_a_clear_error(tmp_path):
    out = tmp_path / "missing-dir" / "config.yaml"
    done = run_script(out, cwd=tmp_path)
    assert done.returncode == 2
    assert f"cannot write {out}" in done.stderr
    assert "Traceback" not in done.stderr


# --------------------------------------------------------------------------
# On a terminal.


def spawn_interactive(out, tmp_path):
    pexpect = pytest.importorskip("pexpect")
    screen = io.StringIO()
    child = pexpect.spawn(
        sys.executable,
        [str(SCRIPT), str(out), "--interactive"],
        cwd=str(tmp_path),
        env=terminal_env(child_env()),
        encoding="utf-8",
        timeout=60,
        dimensions=(40, 120),
    )
    child.logfile_read = screen
    return pexpect, child, screen


def test_interactive_template_picks_the_second_storage(tmp_path, demo):
    out = tmp_path / "picked.yaml"
    pexpect, child, screen = spawn_interactive(out, tmp_path)
    try:
        # The owning model's documentation, then its title as the question, then the options.
        child.expect_exact(demo.AppConfig.get_doc())
        child.expect_exact(demo.AppConfig.get_title())
        child.expect_exact("Enter to submit")
        child.expect_exact(demo.DiskStorage.get_title())
        child.expect_exact(demo.S3Storage.get_title())
        child.send("\x1b[B")
        child.send("\r")
        child.expect_exact(f"Wrote {out}")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus == 0, screen.getvalue()

    text = out.read_text(encoding="utf-8")
    assert text.endswith("\n")
    data = yaml.safe_load(text)
    storage = data["storage"]
    assert list(storage) == ["kind", "bucket", "region", "endpoint"]
    assert storage["kind"] == "s3"
    assert storage["bucket"] == STR_BLANK  # no default: a fill-in placeholder
    assert storage["region"] == "eu-west-1"  # a real default stays
    assert storage["endpoint"] in (None, STR_BLANK)
    assert data["name"] == STR_BLANK
    # The chosen member's comment stands inside the storage block, above its kind line.
    assert line_above(text, "  kind: s3") == f"  # {demo.S3Storage.get_doc()}"
    assert f"  # {demo.S3Storage.get_title()}" in text


def test_ctrl_c_at_the_prompt_writes_nothing(tmp_path, demo):
    out = tmp_path / "cancelled.yaml"
    pexpect, child, screen = spawn_interactive(out, tmp_path)
    try:
        child.expect_exact("Enter to submit")
        child.expect_exact(demo.S3Storage.get_title())
        child.send("\x03")
        child.expect_exact("nothing written")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus not in (0, None), screen.getvalue()
    assert not out.exists()
    assert "Wrote" not in screen.getvalue()
