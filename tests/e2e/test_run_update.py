"""End-to-end runs of the update road: first install, up to date, update,
repair, resumed download, --no-launch, disk space, the result record."""

import os
import threading
import time

import pytest

import harness
from harness import GAME_EXE, Release, publish_with_tool, release_when, request_paths, sha256


def content(name, size):
    """Deterministic file content of a given size, distinct per name."""
    seed = sha256(name.encode()).encode()
    return (seed * (size // len(seed) + 1))[:size]


def base_files(game):
    return {
        GAME_EXE: game,
        "data/a.pak": content("a", 200000),
        "data/b.pak": content("b", 3000),
        "readme.txt": b"hello\n",
    }


def install_release(server, install, release):
    release.publish(server)
    assert install.run("--no-launch", base_url=server.url) == 0
    assert install.result()["message"] == "updated to " + release.version


def test_first_install_downloads_everything_and_starts_the_game(test_server, install, game):
    files = base_files(game)
    published = publish_with_tool(test_server.root, files, "1.2.3", args=["-windowed"])

    assert install.run(base_url=test_server.url) == 0

    for path, data in files.items():
        assert install.read(path) == data, path
    result = install.result()
    assert (result["code"], result["launched"], result["launcher"]) == (0, 1, "1.0.0")
    assert result["message"] == "updated to 1.2.3"
    state = install.state()
    assert state["installed.version"] == "1.2.3"
    assert state["serial.live"] == str(published["serial"])
    assert state["complete"] == "1"
    assert install.staging_entries() == []
    with open(install.state_path("installed_manifest.json"), "rb") as f:
        with open(os.path.join(test_server.root, "manifest.json"), "rb") as served:
            assert f.read() == served.read()
    messages = install.log_messages()
    assert messages[0] == 'ZRKLAUNCHER-VERSION:1.0.0; install="%s" self="%s"' % (
        harness.host_path(install.root), harness.LAUNCHER_NAME)
    assert "update to 1.2.3 complete" in messages
    assert messages[-1] == "exit code 0 (launched=1)"
    cwd, args = install.wait_game_record()
    assert args == ["-windowed"]
    assert os.path.normcase(cwd.rstrip("\\/")) == os.path.normcase(harness.host_path(install.root))


def test_up_to_date_starts_the_game_with_manifest_then_player_arguments(test_server, install, game):
    release = Release(base_files(game), version="2.0", args=["-a", "two words"])
    install_release(test_server, install, release)
    requests_before = len(test_server.requests())

    code = install.run("--", "player arg", "-x", base_url=test_server.url)

    assert code == 0
    result = install.result()
    assert (result["launched"], result["message"]) == (1, "up to date 2.0")
    cwd, args = install.wait_game_record()
    assert args == ["-a", "two words", "player arg", "-x"]
    assert os.path.normcase(cwd.rstrip("\\/")) == os.path.normcase(harness.host_path(install.root))
    assert "installation matches version 2.0" in install.log_messages()
    # Nothing but the manifest and its signature was fetched.
    assert sorted(request_paths(test_server, requests_before)) == ["/manifest.json", "/manifest.sig"]


def test_update_shares_digests_removes_files_and_creates_folders(test_server, install, game):
    old_files = dict(base_files(game), **{"old/gone.txt": b"old"})
    publish_with_tool(test_server.root, old_files, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0

    same = content("shared", 50000)
    files = base_files(game)
    files["data/b.pak"] = content("b2", 4000)
    files["new/deep/one.bin"] = same
    files["new/deep/two.bin"] = same
    published = publish_with_tool(test_server.root, files, "1.1")
    assert published["remove"] == ["old/gone.txt"]
    before = len(test_server.requests())

    assert install.run("--no-launch", base_url=test_server.url) == 0

    assert install.read("new/deep/one.bin") == same
    assert install.read("new/deep/two.bin") == same
    assert install.read("data/b.pak") == files["data/b.pak"]
    assert not os.path.exists(install.path("old/gone.txt"))
    assert sorted(install.game_files()) == sorted(files)
    blob_gets = [p for p in request_paths(test_server, before) if p.startswith("/files/")]
    assert sorted(blob_gets) == sorted({"/files/" + sha256(files["data/b.pak"]), "/files/" + sha256(same)})
    assert ("update to 1.1: 3 files to replace (2 unique, %d bytes, 0 already staged), 1 to remove"
            % (4000 + 50000)) in install.log_messages()
    result = install.result()
    assert (result["code"], result["launched"], result["message"]) == (0, 0, "updated to 1.1")
    assert install.state()["serial.live"] == str(published["serial"])
    assert install.staging_entries() == []


def test_repair_finds_a_damaged_file_of_the_same_size(test_server, install, game):
    release = Release(base_files(game), version="3.0")
    install_release(test_server, install, release)
    damaged = bytearray(install.read("data/a.pak"))
    damaged[1000] ^= 0xFF
    # Same size and the old modification time: only a real hash tells.
    stat = os.stat(install.path("data/a.pak"))
    install.write("data/a.pak", bytes(damaged))
    os.utime(install.path("data/a.pak"), ns=(stat.st_atime_ns, stat.st_mtime_ns))

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "up to date 3.0"
    assert install.read("data/a.pak") == bytes(damaged)

    assert install.run("--no-launch", "--repair", base_url=test_server.url) == 0
    assert install.read("data/a.pak") == release.files["data/a.pak"]
    assert install.result()["message"] == "updated to 3.0"
    assert install.log_messages()[0].endswith(" --repair")


def test_interrupted_download_is_resumed_by_the_next_run(test_server, install, game):
    big = content("big", 3 * 1024 * 1024)
    files = base_files(game)
    files["data/big.pak"] = big
    files["data/missing.pak"] = content("missing", 1000)
    release = Release(files, version="4.0")
    release.publish(test_server)
    big_url = "/files/" + sha256(big)
    missing_url = "/files/" + sha256(files["data/missing.pak"])
    # Every attempt at the big blob breaks after 256 KiB; the missing blob
    # ends the run with 404 once the big one has made some progress: it is
    # held until the big one is asked for again after its first break.
    test_server.add_rule(big_url, cut_after=262144)
    test_server.add_rule(missing_url, status=404, hold="missing")
    releaser = threading.Thread(target=release_when, args=(
        test_server, "missing", lambda: len(test_server.requests(big_url)) >= 2))
    releaser.start()
    try:
        assert install.run("--no-launch", base_url=test_server.url) == 30
    finally:
        test_server.release("missing")
        releaser.join()
    part = install.state_path("dl/" + sha256(big) + ".part")
    staged = os.path.getsize(part)
    assert 0 < staged < len(big)
    assert install.result()["message"].startswith("a required file is missing on the update server")
    assert not os.path.exists(install.path("data/big.pak"))

    test_server.reset()
    release.publish(test_server)
    before = len(test_server.requests())
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read("data/big.pak") == big
    ranges = [e["headers"].get("Range") for e in test_server.requests()[before:]
              if e["path"] == big_url]
    assert ranges[0] == "bytes=%d-" % staged
    assert any(m.startswith("resuming %s at %d of %d bytes" % (sha256(big), staged, len(big)))
               for m in install.log_messages())


def test_no_launch_updates_without_starting_the_game(test_server, install, game):
    Release(base_files(game), version="5.0").publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["launched"] == 0
    assert ("--no-launch: not starting " + GAME_EXE) in install.log_messages()
    assert not install.game_ran()


def test_not_enough_disk_space_ends_with_31_and_changes_nothing(test_server, install, game):
    Release(base_files(game), version="6.0", min_free_disk=2 ** 62).publish(test_server)
    assert install.run(base_url=test_server.url) == 31
    result = install.result()
    assert (result["launched"], result["message"]) == (0, "not enough disk space")
    assert install.game_files() == {}
    assert not [p for p in request_paths(test_server) if p.startswith("/files/")]
    assert any(m.startswith("disk: ") and m.endswith(" needed") for m in install.log_messages())


def test_result_record_lines_as_a_script_reads_them(install, closed_port_url):
    """code, launched, launcher, message in that order; a message with a line
    feed continues on the next line."""
    assert install.run(base_url=closed_port_url) == 11
    text = install.result_text()
    lines = text.split("\n")
    assert lines[:3] == ["code=11", "launched=0", "launcher=1.0.0"]
    assert lines[3] == "message=Could not connect to the update server."
    assert lines[4].startswith("(") and lines[4].endswith(")")
    assert lines[5:] == [""]


def test_invalid_channel_gives_99_with_its_reason(install, closed_port_url):
    assert install.run("--channel=Not.Valid", base_url=closed_port_url) == 99
    assert install.result_text() == (
        "code=99\nlaunched=0\nlauncher=1.0.0\nmessage=Invalid channel name: Not.Valid\n")


# --- links in the game folder -------------------------------------------------

@pytest.mark.skipif(harness.WINDOWS, reason="made with POSIX symbolic links")
def test_a_folder_link_leading_outside_stops_the_run_before_anything_changes(
        tmp_path, test_server, install, game):
    publish_with_tool(test_server.root, dict(base_files(game), **{"data/old.txt": b"old"}), "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    # The player moved data/ to another disk and left a link behind.
    moved = str(tmp_path / "other_disk" / "data")
    os.makedirs(os.path.dirname(moved))
    os.rename(install.path("data"), moved)
    os.symlink(moved, install.path("data"))
    outside_before = {name: open(os.path.join(moved, name), "rb").read() for name in os.listdir(moved)}
    state_before = install.state()

    files = base_files(game)
    files["data/b.pak"] = content("b2", 3000)
    published = publish_with_tool(test_server.root, files, "1.1")
    assert published["remove"] == ["data/old.txt"]
    assert install.run("--no-launch", base_url=test_server.url) == 42
    link = harness.host_path(install.path("data"))
    assert install.result()["message"] == "folder link outside the install folder: " + link
    assert ("not following the folder link %s: it leads outside the install folder" % link
            in install.log_messages())
    assert {name: open(os.path.join(moved, name), "rb").read() for name in os.listdir(moved)} == outside_before
    assert install.state() == state_before

    # A link that stays inside the game folder is followed as before.
    os.unlink(install.path("data"))
    os.rename(moved, install.path("data_real"))
    os.symlink("data_real", install.path("data"))
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read("data_real/b.pak") == files["data/b.pak"]
    assert not os.path.exists(install.path("data_real/old.txt"))


@pytest.mark.skipif(harness.WINDOWS, reason="made with POSIX symbolic links")
def test_leftover_links_under_the_launchers_own_names_are_not_written_through(
        tmp_path, test_server, install, game):
    victims = {}
    def link_to_victim(rel):
        victim = str(tmp_path / ("victim_%d" % len(victims)))
        with open(victim, "wb") as f:
            f.write(b"keep me")
        victims[victim] = b"keep me"
        os.makedirs(os.path.dirname(install.path(rel)), exist_ok=True)
        os.symlink(victim, install.path(rel))

    same = content("shared", 5000)
    files = dict(base_files(game), **{"new/one.bin": same, "new/two.bin": same})
    publish_with_tool(test_server.root, files, "1.0")
    # A partial download, the copy of a shared blob, the state's temporary
    # file and the log, each a link to a file outside.
    link_to_victim(".zrk_patch/dl/%s.part" % sha256(files["data/a.pak"]))
    link_to_victim("new/one.bin.copy")
    link_to_victim(".zrk_patch/state.txt.tmp")
    link_to_victim(".zrk_patch/launcher.log")

    assert install.run("--no-launch", base_url=test_server.url) == 0
    for victim, data in victims.items():
        assert open(victim, "rb").read() == data
    assert sorted(install.game_files()) == sorted(files)
    assert install.read("new/one.bin") == same and install.read("new/two.bin") == same
    assert not os.path.islink(install.state_path("launcher.log"))


@pytest.mark.skipif(harness.WINDOWS, reason="made with POSIX symbolic links")
def test_a_state_folder_leading_outside_stops_at_start(tmp_path, install, closed_port_url):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(str(elsewhere), install.state_dir)
    assert install.run(base_url=closed_port_url) == 42
    assert list(elsewhere.iterdir()) == []


def test_max_rate_holds_the_downloads_to_the_limit(test_server, install, game):
    # Only a lower bound: N bytes at R bytes per second take at least
    # (N - burst) / R, the burst being the bucket's size (a tenth of a
    # second's worth, at least 16 KiB). A loaded machine only makes it slower.
    files = base_files(game)
    files["data/big.pak"] = content("big", 1500000)
    release = Release(files, version="7.0")
    release.publish(test_server)
    rate = 500 * 1024
    total = sum(len(data) for data in set(files.values()))
    burst = max(rate // 10, 16 * 1024)

    started = time.monotonic()
    assert install.run("--no-launch", "--max-rate=500K", base_url=test_server.url) == 0
    elapsed = time.monotonic() - started

    assert install.read("data/big.pak") == files["data/big.pak"]
    assert elapsed >= (total - burst) / rate, (elapsed, total)
