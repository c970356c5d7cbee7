"""Runs that meet other processes: --wait-pid, a second launcher in the same
folder, an install interrupted half-way, and the self-update hand-over."""

import os
import shutil
import subprocess
import threading
import time

import pytest

import harness
from harness import GAME_EXE, LAUNCHER_NAME, Release


def files_for(game):
    return {GAME_EXE: game, "data/a.pak": b"a" * 5000, "data/b.pak": b"b" * 7000}


def wait_for(predicate, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


@pytest.mark.skipif(harness.WINDOWS, reason="needs a Windows process id to wait for")
def test_wait_pid_waits_for_the_process_then_goes_on(test_server, install, game):
    Release(files_for(game)).publish(test_server)
    sleeper = subprocess.Popen(["sleep", "2"])
    reaper = threading.Thread(target=sleeper.wait)
    reaper.start()
    started = time.time()
    code = install.run("--no-launch", "--wait-pid=%d" % sleeper.pid, base_url=test_server.url)
    elapsed = time.time() - started
    reaper.join()
    assert code == 0
    assert 1.5 <= elapsed < 25  # well below the 30-second wait, also on a busy machine

    # A process that has already ended does not hold the run up. The bound
    # only has to tell a whole run from the 30-second wait, also on a busy
    # machine.
    started = time.time()
    assert install.run("--no-launch", "--wait-pid=%d" % sleeper.pid, base_url=test_server.url) == 0
    assert time.time() - started < 25


def test_second_launcher_gives_41_and_leaves_the_record_alone(test_server, install, game, closed_port_url):
    assert install.run(base_url=closed_port_url) == 11
    previous = install.result_text()
    os.remove(install.state_path("launcher.log"))

    Release(files_for(game), version="1.5").publish(test_server)
    # Keeps the first launcher busy (and holding the lock) until the second
    # has given up, however slowly either starts.
    test_server.add_rule("/manifest.json", hold="first", count=1)
    # The log is opened after the lock is taken.
    first = install.start_until(lambda: len(install.log_messages()) >= 2, "--no-launch",
                                base_url=test_server.url)
    try:
        started = time.time()
        assert install.run("--no-launch", base_url=test_server.url) == 41
        assert time.time() - started >= 1.5  # ten tries, 200 ms apart
        assert install.result_text() == previous
        assert first.poll() is None
    finally:
        test_server.release("first")
        assert first.wait(timeout=harness.RUN_TIMEOUT) == 0
    assert install.result()["message"] == "updated to 1.5"


def test_install_stopped_by_an_obstacle_is_finished_by_the_next_run(test_server, install, game):
    old = Release(files_for(game), version="1.0", serial=1)
    old.publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0

    files = files_for(game)
    files["data/a.pak"] = b"A" * 5000
    files["data/c.pak"] = b"c" * 100
    new = Release(files, version="2.0", serial=2)
    new.publish(test_server)
    # A folder of the player's where a file must go: the install cannot
    # replace it and stops before it changes anything.
    os.makedirs(install.path("data/c.pak"))
    with open(install.path("data/c.pak/notes.txt"), "wb") as f:
        f.write(b"mine")

    assert install.run("--no-launch", base_url=test_server.url) == 42
    state = install.state()
    assert (state["complete"], state["installed.version"]) == ("1", "1.0")
    assert install.read("data/a.pak") == old.files["data/a.pak"]
    assert install.staging_entries() != []
    assert install.result()["message"] != ""

    shutil.rmtree(install.path("data/c.pak"))
    before = len(test_server.requests())
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read("data/c.pak") == files["data/c.pak"]
    assert install.read("data/a.pak") == files["data/a.pak"]
    state = install.state()
    assert (state["complete"], state["installed.version"]) == ("1", "2.0")
    # The blobs staged by the stopped run were used, not fetched again.
    assert not [p for p in harness.request_paths(test_server, before) if p.startswith("/files/")]


def test_self_update_hands_over_to_the_new_launcher(test_server, install, game):
    with open(install.launcher, "rb") as f:
        newer = harness.with_version_marker(f.read(), "1.0.1") + b"\0ZRK-E2E-NEWER-LAUNCHER\0"
    digest = harness.sha256(newer)
    published = harness.publish_with_tool(test_server.root, files_for(game), "3.0",
                                          launcher=newer, launcher_version="1.0.1")
    assert published["launcher"] == {"version": "1.0.1", "sha256": digest, "size": len(newer)}

    if harness.WINDOWS:
        # The old launcher's manifest comes at once, the new one's is held, so
        # the old run's record can be read before the new launcher replaces it.
        test_server.add_rule("/manifest.json", count=1)
        test_server.add_rule("/manifest.json", hold="new launcher", count=1)
        assert install.run("--", "after handover", base_url=test_server.url) == 50
        first = install.result()
        test_server.release("new launcher")
        assert (first["code"], first["launched"], first["message"]) == (
            50, 0, "launcher updated to 1.0.1")
        # The new launcher runs on by itself; its record replaces the old one.
        wait_for(lambda: install.result()["code"] != 50, harness.RUN_TIMEOUT,
                 "the new launcher's run")
    else:
        # The new launcher replaces the old one in the same process, which
        # ends with 50 when the new launcher's run is done: the record is
        # final by then.
        proc = install.start("--", "after handover", base_url=test_server.url)
        assert proc.wait(timeout=harness.RUN_TIMEOUT) == 50
    second = install.result()
    assert (second["code"], second["launched"], second["message"]) == (0, 1, "updated to 3.0")
    assert install.wait_game_record()[1] == ["after handover"]

    with open(install.launcher, "rb") as f:
        assert f.read() == newer
    assert not os.path.exists(install.path(harness.old_launcher_name()))
    assert not os.path.exists(install.path(harness.NEW_LAUNCHER_NAME))
    old_log = install.log_messages("launcher.prev.log")
    handing_over = [m for m in old_log
                    if m.startswith("self-update: launcher 1.0.1 installed, handing over to pid ")]
    assert len(handing_over) == 1
    if not harness.WINDOWS:
        assert handing_over[0].endswith(" pid %d" % proc.pid)  # the same process
    assert old_log[-1] == "exit code 50 (launched=0)"
    new_log = install.log_messages()
    assert new_log[0] == 'ZRKLAUNCHER-VERSION:1.0.1; install="%s" self="%s" (after self-update)' % (
        harness.host_path(install.root), LAUNCHER_NAME)
    assert "removed previous launcher " + harness.old_launcher_name() in new_log
    assert ("launcher: running 1.0.0 (%s), manifest names 1.0.1 (%s)" % (digest, digest)) in new_log
    if not harness.WINDOWS:
        assert os.access(install.launcher, os.X_OK)


# The launcher a studio ships next, e.g. the signed release exe of a newer
# build (scripts/test.sh makes one), and the version it is published as.
NEW_LAUNCHER = os.environ.get("ZRK_E2E_NEW_LAUNCHER")
NEW_LAUNCHER_VERSION = os.environ.get("ZRK_E2E_NEW_LAUNCHER_VERSION", "")


@pytest.mark.skipif(not NEW_LAUNCHER, reason="ZRK_E2E_NEW_LAUNCHER names no launcher to update to")
def test_self_update_to_the_shipped_launcher_installs_exactly_its_file(test_server, install, game):
    with open(NEW_LAUNCHER, "rb") as f:
        shipped = f.read()
    published = harness.publish_with_tool(test_server.root, files_for(game), "3.0",
                                          launcher=shipped, launcher_version=NEW_LAUNCHER_VERSION)
    # The manifest names the file as given, signature and all.
    assert published["launcher"]["sha256"] == harness.sha256(shipped)

    assert install.run("--no-launch", base_url=test_server.url) == 50
    if harness.WINDOWS:  # on Linux the new launcher runs in place and the record is final
        assert install.result()["message"] == "launcher updated to " + NEW_LAUNCHER_VERSION
    wait_for(lambda: install.result()["code"] != 50, harness.RUN_TIMEOUT, "the new launcher's run")
    assert (install.result()["code"], install.result()["message"]) == (0, "updated to 3.0")
    assert install.read(LAUNCHER_NAME) == shipped
    assert not os.path.exists(install.path(harness.old_launcher_name()))


@pytest.mark.skipif(harness.WINDOWS, reason="the hand-over in place and the terminal UI are Linux's")
def test_self_update_keeps_the_players_terminal(test_server, install, game):
    from test_terminal_ui import Terminal

    with open(install.launcher, "rb") as f:
        newer = harness.with_version_marker(f.read(), "1.0.1") + b"\0ZRK-E2E-NEWER-LAUNCHER\0"
    harness.publish_with_tool(test_server.root, files_for(game), "3.0", launcher=newer,
                              launcher_version="1.0.1")
    # An empty folder: the old launcher replaces itself before it plans
    # anything, so the first-install question is the new launcher's.
    term = Terminal(install.launcher, ["--no-launch", "--base-url=" + test_server.url])
    term.read_until(b"[Y]es / [N]o? ")
    # While it waits for the key: the process the player started, now running
    # the new launcher, still reading the terminal.
    pid = term.proc.pid
    assert os.readlink("/proc/%d/exe" % pid) == install.launcher
    assert os.readlink("/proc/%d/fd/0" % pid).startswith("/dev/pts/")
    term.type(b"y")
    term.read_until(("Updated to version 3.0; %s was not started (--no-launch).\r\n"
                     % harness.PRODUCT).encode())
    assert term.finish() == 50
    assert install.read("data/a.pak") == files_for(game)["data/a.pak"]
    result = install.result()
    assert (result["code"], result["launched"], result["message"]) == (0, 0, "updated to 3.0")
    old_log = install.log_messages("launcher.prev.log")
    assert "self-update: launcher 1.0.1 installed, handing over to pid %d" % pid in old_log
    assert old_log[-1] == "exit code 50 (launched=0)"
    assert install.log_messages()[0].endswith("(after self-update)")


@pytest.mark.skipif(harness.WINDOWS, reason="needs a program of the install folder kept running")
def test_update_while_a_program_of_the_folder_runs_ends_with_40_and_keeps_the_staging(
        test_server, install, game):
    Release(files_for(game), version="1.0", serial=1).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    files = files_for(game)
    files["data/a.pak"] = b"new" * 100
    Release(files, version="1.1", serial=2).publish(test_server)

    install.write("tools/sleeper", open("/bin/sleep", "rb").read())
    os.chmod(install.path("tools/sleeper"), 0o755)
    sleeper = subprocess.Popen([install.path("tools/sleeper"), "30"])
    try:
        assert install.run("--no-launch", base_url=test_server.url) == 40
    finally:
        sleeper.kill()
        sleeper.wait()
    assert install.result()["message"] == "ZRK is running"
    assert install.read("data/a.pak") == b"a" * 5000
    assert install.staging_entries() == ["blobs/" + harness.sha256(files["data/a.pak"])]

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read("data/a.pak") == files["data/a.pak"]


def test_a_new_launcher_that_cannot_start_is_rolled_back(test_server, install, game):
    with open(install.launcher, "rb") as f:
        original = f.read()
    broken = harness.with_version_marker(b"this is no program at all\n" * 100, "9.0")
    harness.publish_with_tool(test_server.root, files_for(game), "3.5", launcher=broken,
                              launcher_version="9.0")

    assert install.run("--no-launch", base_url=test_server.url) == 0

    messages = install.log_messages()
    assert any(m.startswith("self-update: cannot start the new launcher: ") and m.endswith("; rolling back")
               for m in messages)
    with open(install.launcher, "rb") as f:
        assert f.read() == original
    assert not os.path.exists(install.path(harness.NEW_LAUNCHER_NAME))
    assert not os.path.exists(install.path(harness.old_launcher_name()))
    assert install.result()["message"] == "updated to 3.5"


def test_after_a_self_update_a_still_newer_launcher_is_not_taken_again(test_server, install, game):
    newer = harness.with_version_marker(b"another launcher\n" * 10, "9.1")
    harness.publish_with_tool(test_server.root, files_for(game), "3.6", launcher=newer,
                              launcher_version="9.1")
    assert install.run("--no-launch", "--self-updated", base_url=test_server.url) == 0
    messages = install.log_messages()
    assert messages[0].endswith(" (after self-update)")
    assert ("launcher was just updated but the manifest still names a newer one: not updating again"
            in messages)
    assert not [p for p in harness.request_paths(test_server) if p == "/files/" + harness.sha256(newer)]


def test_leftovers_of_a_self_update_are_removed_at_start(tmp_path, test_server, game):
    setup_name = "Setup.EXE" if harness.WINDOWS else "Setup"
    install = harness.Install(tmp_path / "game", tmp_path / "record.txt")
    os.rename(install.launcher, os.path.join(install.root, setup_name))
    install.launcher = os.path.join(install.root, setup_name)
    old = "Setup.old.exe" if harness.WINDOWS else "Setup.old"
    install.write(old, b"old launcher")
    install.write(harness.NEW_LAUNCHER_NAME, b"half-placed launcher")
    harness.publish_with_tool(test_server.root, files_for(game), "1.0")

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert not os.path.exists(install.path(old))
    assert not os.path.exists(install.path(harness.NEW_LAUNCHER_NAME))
    assert "removed previous launcher " + old in install.log_messages()


def test_a_renamed_launchers_old_name_that_is_a_game_file_stays(tmp_path, test_server, game):
    # Launcher "Setup": its old name is also a file of the release, which a
    # start must not delete, or the folder never settles.
    setup_name = "Setup.exe" if harness.WINDOWS else "Setup"
    old = harness.old_launcher_name(setup_name)
    install = harness.Install(tmp_path / "game", tmp_path / "record.txt")
    os.rename(install.launcher, os.path.join(install.root, setup_name))
    install.launcher = os.path.join(install.root, setup_name)
    files = dict(files_for(game), **{old: b"a game file under the old name"})
    harness.publish_with_tool(test_server.root, files, "1.0")

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read(old) == files[old]
    for _ in range(2):
        before = len(harness.request_paths(test_server))
        assert install.run("--no-launch", base_url=test_server.url) == 0
        assert install.read(old) == files[old]
        assert not [p for p in harness.request_paths(test_server, before) if p.startswith("/files/")]
        messages = install.log_messages()
        assert "keeping %s: a file of the installed release" % old in messages
        assert not [m for m in messages if m.startswith("removed previous launcher")]
