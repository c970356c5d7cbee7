"""Expiring update information: a manifest past its "expires" time (by more
than the day of clock difference the launcher allows) is not taken from a
server; the run falls back to the installed release with its own message and
code 22 and installs nothing. A refreshed manifest is taken again. The
expiries are set hours or days from the real clock, so the test's own pace
cannot matter."""

import calendar
import os
import subprocess
import time

import pytest

import harness
from harness import GAME_EXE, REPO_ROOT, Release, publish_with_tool, request_paths
from testserver import KEYS_DIR, key_id_of, sign_manifest

HOUR = 3600
DAY = 24 * HOUR


def utc(offset_seconds):
    """The manifest form of now plus the offset."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(time.time()) + offset_seconds))


def expired_message(expires):
    seconds = calendar.timegm(time.strptime(expires, "%Y-%m-%dT%H:%M:%SZ"))
    shown = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(seconds))
    return ("The update information from the server is out of date: it expired on " + shown +
            ", so it was ignored.\nPlease check that this computer's clock shows the right date "
            "and time.")


def blob_requests(server):
    return [p for p in request_paths(server) if "/files/" in p]


def refresh_with_tool(site, days):
    tool = os.path.join(REPO_ROOT, "build", "linux", "bin", "zrk-publish")
    subprocess.run([tool, "refresh", "--site", str(site), "--channel", "live", "--expires-in",
                    str(days), "--key", os.path.join(KEYS_DIR, "primary.key"),
                    "--id", key_id_of("primary").hex()], check=True, stdout=subprocess.DEVNULL)


def test_expired_manifest_from_a_mirror_starts_the_installed_game(test_server, install, game):
    publish_with_tool(test_server.root, {GAME_EXE: game, "data/a.pak": b"one"}, "1.0")
    assert install.run(base_url=test_server.url) == 0
    install.wait_game_record()  # raises unless the game starts, however late
    os.remove(install.record_file)

    # A mirror holds on to a release signed long ago, now three days past its expiry.
    expires = utc(-3 * DAY)
    Release({GAME_EXE: game, "data/a.pak": b"two"}, version="2.0", serial=2,
            expires=expires).publish(test_server)
    test_server.reset_log()
    assert install.run(base_url=test_server.url) == 22
    result = install.result()
    message = expired_message(expires)
    assert (result["code"], result["launched"], result["message"]) == (22, 1, message)
    install.wait_game_record()  # raises unless the game starts, however late
    messages = install.log_messages()
    # The reason runs over two lines, which log_messages leaves out: the raw log.
    with open(install.state_path("launcher.log"), "rb") as f:
        assert ("no usable update information (code 22): " + message).encode() in f.read()
    assert any(m.startswith("manifest expired at " + expires + "; this computer's clock says ")
               for m in messages)
    assert install.read("data/a.pak") == b"one"
    assert blob_requests(test_server) == []
    assert install.state()["serial.live"] == "1"

    # The studio's scheduled refresh: the same release, the next serial, a new expiry.
    refresh_with_tool(test_server.root, 30)
    os.remove(install.record_file)
    assert install.run(base_url=test_server.url) == 0
    assert install.result()["message"] == "updated to 2.0"
    assert install.read("data/a.pak") == b"two"
    assert install.state()["serial.live"] == "3"
    install.wait_game_record()  # raises unless the game starts, however late

    # The next day's refresh: nothing to download, the new serial and expiry recorded.
    refresh_with_tool(test_server.root, 30)
    test_server.reset_log()
    assert install.run(base_url=test_server.url) == 0
    assert install.result()["message"] == "up to date 2.0"
    assert install.state()["serial.live"] == "4"
    assert blob_requests(test_server) == []
    with open(install.state_path("installed_manifest.json"), "rb") as f:
        assert b'"serial": 4' in f.read()


# Expiry relative to now, and what a fresh folder's run makes of it: a day of
# clock difference is allowed (the player's clock may run ahead), no more.
CLOCK_CASES = [
    ("expired two days ago", -2 * DAY, 22),
    ("expired 25 hours ago", -25 * HOUR, 22),
    ("expired 23 hours ago: within the day", -23 * HOUR, 0),
    ("expires in an hour", HOUR, 0),
]


@pytest.mark.parametrize("name,offset,code", CLOCK_CASES, ids=[c[0] for c in CLOCK_CASES])
def test_fresh_folder_and_the_expiry_of_the_current_manifest(test_server, install, game, name,
                                                             offset, code):
    # A history entry (public on every site) served as the channel's manifest.
    expires = utc(offset)
    Release({GAME_EXE: game}, version="1.0", serial=1, expires=expires).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == code
    result = install.result()
    if code == 22:
        assert (result["code"], result["launched"]) == (22, 0)
        assert result["message"] == expired_message(expires)
        assert install.game_files() == {}
        assert blob_requests(test_server) == []
        assert "serial.live" not in install.state()
    else:
        assert result["message"] == "updated to 1.0"
        assert install.read(GAME_EXE) == game


def test_installed_release_past_its_expiry_still_starts_offline(test_server, install, game,
                                                                closed_port_url):
    release = Release({GAME_EXE: game}, version="1.0", serial=1, expires=utc(30 * DAY))
    release.publish(test_server)
    assert install.run(base_url=test_server.url) == 0
    install.wait_game_record()  # the game may still be starting when the launcher has ended
    os.remove(install.record_file)

    # The recorded copy as it stands a year on: signed, but long expired.
    expires = utc(-365 * DAY)
    data = Release({GAME_EXE: game}, version="1.0", serial=1, expires=expires).manifest_bytes()
    install.write(".zrk_patch/installed_manifest.json", data)
    install.write(".zrk_patch/installed_manifest.sig", sign_manifest(data))
    assert install.run(base_url=closed_port_url) == 10
    result = install.result()
    assert (result["code"], result["launched"]) == (10, 1)
    install.wait_game_record()  # raises unless the game starts, however late
    assert ("the installed release's update information expired at " + expires +
            "; starting it all the same") in install.log_messages()
