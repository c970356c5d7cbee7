"""Shared pytest fixtures of the end-to-end tests."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testserver import TestServer  # noqa: E402


@pytest.fixture
def test_server(tmp_path):
    """A fresh test server over a site folder of its own; stopped after the test."""
    site = tmp_path / "site"
    site.mkdir()
    with TestServer(str(site)) as srv:
        yield srv


# --- the launcher under test (see harness.py) ---------------------------------

import harness  # noqa: E402


@pytest.fixture
def install(tmp_path):
    """A fresh install folder with the launcher of the chosen target copied in;
    the game records its runs into a file beside the folder."""
    return harness.Install(tmp_path / "game", tmp_path / "game_record.txt")


@pytest.fixture
def game():
    """The bytes of the game program of the chosen target."""
    return harness.game_bytes()


@pytest.fixture
def closed_port_url():
    """A base URL on 127.0.0.1 where nothing listens."""
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "http://127.0.0.1:%d/" % port
