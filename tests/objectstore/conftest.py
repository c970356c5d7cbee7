"""Fixtures of the object-store test: an S3-compatible server (s3rver, run by
serve.js from this folder's node_modules, which scripts/setup-deps.sh
installs), and the launcher under test as the end-to-end tests have it
(tests/e2e/harness.py, ZRK_E2E_TARGET linux or windows)."""

import os
import select
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import harness  # noqa: E402

BUCKET = "mygame-updates"  # the bucket of the documented upload block
START_S = 60  # a loaded machine starts Node.js in seconds


class Store:
    def __init__(self, port, data):
        self.port = port
        self.data = data
        self.endpoint = "http://127.0.0.1:%d" % port

    def url(self, key=""):
        return "%s/%s/%s" % (self.endpoint, BUCKET, key)


@pytest.fixture
def store(tmp_path):
    """A fresh S3-compatible server with the bucket BUCKET; stopped after the test."""
    if not (HERE / "node_modules" / ".bin" / "s3rver").exists():
        pytest.fail("s3rver is not installed: run scripts/setup-deps.sh (npm ci in %s)" % HERE)
    data = tmp_path / "s3-data"
    data.mkdir()
    # The server ends when its stdin closes, so it never outlives the test.
    proc = subprocess.Popen(["node", str(HERE / "serve.js"), str(data), BUCKET],
                            cwd=HERE, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], START_S)
        line = proc.stdout.readline() if ready else ""
        if not line.startswith("port "):
            pytest.fail("s3rver did not start within %d s (said %r)" % (START_S, line))
        yield Store(int(line.split()[1]), data)
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.fixture
def install(tmp_path):
    return harness.Install(tmp_path / "game", tmp_path / "game_record.txt")


@pytest.fixture
def game():
    return harness.game_bytes()


def rclone_env(store):
    """The environment that defines the remote `store` of the documented block
    as this server, and nothing of the caller's rclone setup."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("RCLONE_") and k != "AWS_CA_BUNDLE"}
    # AWS_CA_BUNDLE makes rclone refuse a plain-HTTP endpoint.
    env.update(RCLONE_CONFIG="/dev/null", RCLONE_CONFIG_STORE_TYPE="s3",
               RCLONE_CONFIG_STORE_PROVIDER="Other", RCLONE_CONFIG_STORE_ENV_AUTH="false",
               RCLONE_CONFIG_STORE_ACCESS_KEY_ID="S3RVER",
               RCLONE_CONFIG_STORE_SECRET_ACCESS_KEY="S3RVER",
               RCLONE_CONFIG_STORE_ENDPOINT=store.endpoint)
    return env
