"""`tavrin template --interactive` in a real pseudo-terminal: picking union members, and Ctrl-C."""

import io

import pytest
import yaml

import command_models
from child_process import child_env, terminal_env
from command_runner import COMMAND, TESTS
from placeholders import STR_BLANK

pexpect = pytest.importorskip("pexpect")


def spawn(*args):
    child = pexpect.spawn(
        COMMAND[0], [*COMMAND[1:], "template", "command_models:Service", "--interactive", *map(str, args)],
        cwd=str(TESTS), env=terminal_env(child_env()), encoding="utf-8", timeout=60, dimensions=(40, 120),
    )  # fmt: skip
    child.logfile_read = io.StringIO()
    return child


def test_picks_the_second_storage(tmp_path):
    out = tmp_path / "service.yaml"
    child = spawn("-o", out)
    try:
        child.expect(r"\[\?\]\S* \S*storage")  # the question names its field
        child.expect_exact("Enter to submit")
        child.expect_exact(command_models.S3.get_title())
        child.send("\x1b[B")
        child.send("\r")
        child.expect_exact(f"Wrote {out}")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus == 0, child.logfile_read.getvalue()
    data = yaml.safe_load(out.read_text(encoding="utf-8"))
    assert data["name"] == STR_BLANK
    assert data["storage"] == {"kind": "s3", "bucket": STR_BLANK, "region": "eu-west-1"}


def test_ctrl_c_writes_nothing_and_exits_130(tmp_path):
    out = tmp_path / "service.yaml"
    child = spawn("-o", out)
    try:
        child.expect_exact("Enter to submit")
        child.sendcontrol("c")
        child.expect_exact("tavrin template: interrupted")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus == 130, child.logfile_read.getvalue()
    assert list(tmp_path.iterdir()) == []
