"""Shared helpers for the zrk-publish tests: the tool, the test keys, build folders."""
import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
KEYS = ROOT / "tests" / "keys"
TRUSTED = KEYS / "test_trusted_keys.txt"
PRIMARY_ID = "725b86b0321bd341"
BACKUP_ID = "ce6fa40d1009f006"


def tool_path():
    path = os.environ.get("ZRK_PUBLISH") or str(ROOT / "build" / "linux" / "bin" / "zrk-publish")
    if not os.access(path, os.X_OK):
        pytest.skip(f"zrk-publish not built ({path}); build the linux preset or set ZRK_PUBLISH")
    return path


class Publisher:
    def __init__(self, path):
        self.path = path

    def run(self, *args, env=None, check=None):
        full_env = dict(os.environ)
        full_env.pop("ZRK_SIGNING_KEY_FILE", None)
        full_env.update(env or {})
        proc = subprocess.run([self.path, *map(str, args)], capture_output=True, text=True,
                              env=full_env, timeout=120)
        if check is True:
            assert proc.returncode == 0, proc.stderr
        elif check is False:
            assert proc.returncode != 0, proc.stdout
        return proc

    def release(self, site, build, version, *extra, channel="live", key="primary", check=True):
        key_id = PRIMARY_ID if key == "primary" else BACKUP_ID
        return self.run("release", "--site", site, "--channel", channel, "--version", version,
                        "--exe", "game.exe", "--key", KEYS / f"{key}.key", "--id", key_id,
                        *extra, build, check=check)


@pytest.fixture
def publish():
    return Publisher(tool_path())


def make_build(folder, files):
    """Writes {relative path: bytes} below folder and returns it."""
    folder = pathlib.Path(folder)
    for rel, data in files.items():
        target = folder / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return folder


def read_manifest(site, channel="live"):
    base = pathlib.Path(site) if channel == "live" else pathlib.Path(site) / channel
    return json.loads((base / "manifest.json").read_bytes())


def snapshot(folder):
    """Every file below folder with its bytes and modification time."""
    folder = pathlib.Path(folder)
    if not folder.exists():
        return {}
    return {str(p.relative_to(folder)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(folder.rglob("*")) if p.is_file()}
