"""Fixtures that several test files share."""

import socket

import pytest


@pytest.fixture
def busy_port():
    """A port of 127.0.0.1 that is already taken: something listens on it for the whole test."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        sock.listen()
        yield sock.getsockname()[1]
