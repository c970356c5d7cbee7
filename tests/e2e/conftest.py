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
