"""Fixtures that several test files share."""

import atexit
import os
import shutil
import socket
import tempfile

import pytest

# `tavrin edit` keeps the page's drafts in the user's state directory: the servers the tests start
# inherit one of their own, never the home of whoever runs the tests.
_STATE_HOME = tempfile.mkdtemp(prefix="tavrin-tests-state-")
os.environ["XDG_STATE_HOME"] = _STATE_HOME
atexit.register(shutil.rmtree, _STATE_HOME, True)


@pytest.fixture
def busy_port():
    """A port of 127.0.0.1 that is already taken: something listens on it for the whole test."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        sock.listen()
        yield sock.getsockname()[1]


# CI deals the test files out to runs side by side by how long each took in an earlier run: with
# TAVRIN_FILE_TIMES set, the seconds spent in each file are written there as JSON at the end.
_FILE_TIMES = {}


def pytest_runtest_logreport(report):
    if os.environ.get("TAVRIN_FILE_TIMES"):
        path = report.nodeid.split("::")[0]
        _FILE_TIMES[path] = _FILE_TIMES.get(path, 0.0) + report.duration


def pytest_sessionfinish(session):
    target = os.environ.get("TAVRIN_FILE_TIMES")
    if target:
        import json

        with open(target, "w") as out:
            json.dump(_FILE_TIMES, out, indent=1, sort_keys=True)
