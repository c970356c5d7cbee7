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


# --- HTTPS ----------------------------------------------------------------------

@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    """The run's throwaway CA and server certificates (tls_pki.Pki)."""
    from tls_pki import Pki
    return Pki(tmp_path_factory.mktemp("pki"))


@pytest.fixture
def tls_server_factory(tmp_path):
    """Starts test servers over one site folder: factory(kind="good",
    max_version=None) returns a started TestServer with that certificate kind
    (see tls_pki.Pki) and, for "plain", plain HTTP. All stop after the test."""
    site = tmp_path / "site"
    site.mkdir(exist_ok=True)
    servers = []

    def make(pki, kind="good", max_version=None):
        tls = None if kind == "plain" else pki.pair(kind)
        srv = TestServer(str(site), tls, max_version).start()
        servers.append(srv)
        return srv

    yield make
    for srv in servers:
        srv.stop()


def pytest_configure(config):
    config.addinivalue_line("markers", "tls(pair): serve the nginx fixture over HTTPS with (cert, key)")
