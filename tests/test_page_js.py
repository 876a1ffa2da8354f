"""The page's pure helpers (static/page/*.mjs: JSON, values, schema, differences, secrets) under
Node's own test runner, tests/page_js/; skipped where Node.js is not installed."""

import pathlib
import shutil
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent


def test_page_helpers_under_node():
    node = shutil.which("node")
    if node is None:
        pytest.skip("node is not installed")
    done = subprocess.run([node, "--test", str(HERE / "page_js")], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-2000:]
