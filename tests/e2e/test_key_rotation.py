"""The procedure of docs/PUBLISHING.md for a leaked primary key, end to end,
with keys made for the run: players' launchers trust the old primary and the
backup; the studio signs with the backup a release that carries a launcher
built for a new primary and the same backup; once players have it, the new
primary signs, and a manifest signed with the leaked key is refused.

Needs launchers built with those keys: ZRK_E2E_ROTATION names the folder that
scripts/test.sh fills (keys/old, keys/new, keys/*_trusted.txt, and
<target>/old and <target>/new with a launcher each); skipped without it."""

import json
import os
import shutil
import subprocess
import time

import pytest

import harness
from harness import GAME_EXE, LAUNCHER_NAME, REPO_ROOT

ROTATION = os.environ.get("ZRK_E2E_ROTATION", "")
pytestmark = pytest.mark.skipif(not ROTATION, reason="ZRK_E2E_ROTATION names no launchers "
                                                     "built with the run's keys (scripts/test.sh)")
TOOL = os.path.join(REPO_ROOT, "build", "linux", "bin", "zrk-publish")


def keys(*parts):
    return os.path.join(ROTATION, "keys", *parts)


def launcher(which):
    return os.path.join(ROTATION, harness.TARGET, which, LAUNCHER_NAME)


def key_id(pub):
    with open(pub, encoding="utf-8") as f:
        return f.read().split()[1]


def tool(*args):
    proc = subprocess.run([TOOL, *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    assert proc.returncode == 0, proc.stdout.decode(errors="replace")


def release(site, tmp_path, version, files, key, trusted, *extra):
    """zrk-publish release of `files`, signed with keys/<key>.key and checked
    against the trusted-keys file `trusted`."""
    build = tmp_path / ("build-" + version)
    for rel, data in files.items():
        full = build / rel
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_bytes(data)
    tool("release", "--site", site, "--channel", "live", "--version", version, "--exe", GAME_EXE,
         "--product", harness.PRODUCT, "--key", keys(key + ".key"),
         "--id", key_id(keys(key + ".pub")), "--keys", trusted, *extra, build)


def wait_for_handover(install):
    deadline = time.monotonic() + harness.RUN_TIMEOUT
    while time.monotonic() < deadline:
        try:
            if install.result()["code"] != 50:
                return
        except (OSError, KeyError, ValueError):
            pass
        time.sleep(0.2)
    raise AssertionError("the new launcher's run did not end")


def fresh_install(root, record, which):
    install = harness.Install(root, record)
    shutil.copy2(launcher(which), install.launcher)
    return install


def test_a_leaked_primary_key_is_retired(test_server, tmp_path, game):
    site = test_server.root
    old_trusted, new_trusted = keys("old_trusted.txt"), keys("new_trusted.txt")
    with open(launcher("new"), "rb") as f:
        new_launcher = f.read()
    install = fresh_install(tmp_path / "game", tmp_path / "record.txt", "old")

    # Before: the old primary signs; the players' launcher trusts it and the backup.
    release(site, tmp_path, "1.0", {GAME_EXE: game, "data/a.pak": b"one"}, "old/primary",
            old_trusted)
    assert install.run(base_url=test_server.url) == 0

    # Step 1, the primary has leaked: the backup signs a release that carries the new launcher.
    source = tmp_path / "new-launcher"
    source.write_bytes(new_launcher)
    release(site, tmp_path, "1.1", {GAME_EXE: game, "data/a.pak": b"two"}, "old/backup",
            old_trusted, "--launcher", source, "--launcher-version", "1.0.1")
    assert install.run(base_url=test_server.url) == 50
    wait_for_handover(install)
    result = install.result()
    assert (result["code"], result["message"]) == (0, "updated to 1.1")
    assert install.read(LAUNCHER_NAME) == new_launcher
    assert "manifest: " in " ".join(install.log_messages())

    # Step 2, once players have it: the new primary signs (the backup stays trusted).
    release(site, tmp_path, "1.2", {GAME_EXE: game, "data/a.pak": b"three"}, "new/primary",
            new_trusted, "--launcher", source, "--launcher-version", "1.0.1")
    assert install.run(base_url=test_server.url) == 0
    assert install.result()["message"] == "updated to 1.2"

    # A launcher that missed step 1 cannot follow: it has to be replaced by hand.
    straggler = fresh_install(tmp_path / "straggler", tmp_path / "straggler.txt", "old")
    assert straggler.run(base_url=test_server.url) == 20
    assert straggler.game_files() == {}

    # Whoever holds the leaked key: a manifest signed with it is refused.
    forged = json.loads(open(os.path.join(site, "manifest.json"), "rb").read())
    forged["serial"] += 10
    forged["version"] = "6.6.6"
    forged.pop("launcher", None)
    forged["files"] = [f for f in forged["files"] if f["path"] == GAME_EXE]
    with open(os.path.join(site, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(forged, f)
    tool("sign", "--key", keys("old", "primary.key"), "--id", key_id(keys("old", "primary.pub")),
         os.path.join(site, "manifest.json"))
    assert install.run(base_url=test_server.url) == 20
    result = install.result()
    assert result["message"] == ("The update information from the server failed the security "
                                 "check (manifest is signed with an unknown key) and was ignored.")
    assert install.read("data/a.pak") == b"three"
    assert install.state()["serial.live"] == str(forged["serial"] - 10)
