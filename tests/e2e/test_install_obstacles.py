"""End-to-end runs of installs that meet what an earlier release or an
interrupted install left: a file where a folder must go and the other way
round, stale copies, and the room that copies of shared content take."""

import os

import pytest

from harness import GAME_EXE, publish_with_tool


def content(name, size):
    import hashlib
    seed = hashlib.sha256(name.encode()).hexdigest().encode()
    return (seed * (size // len(seed) + 1))[:size]


def first_release(game):
    return {
        GAME_EXE: game,
        "data/maps": content("maps as a file", 3000),
        "extra/x.txt": b"x\n",
        "extra/sub/y.txt": b"y\n",
        "data/b.pak": content("b", 4000),
    }


def swapped_release(game):
    """data/maps becomes a folder, extra becomes a file."""
    return {
        GAME_EXE: game,
        "data/maps/one.map": content("one map", 5000),
        "extra": content("extra as a file", 2000),
        "data/b.pak": content("b2", 4000),
    }


def test_a_file_that_becomes_a_folder_and_a_folder_that_becomes_a_file(test_server, install, game):
    publish_with_tool(test_server.root, first_release(game), "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    # What a player's tools and an interrupted install leave in the folder
    # that is to become a file: an empty folder and a partial copy.
    os.makedirs(install.path("extra/sub/empty"))
    install.write("extra/x.txt.copy", b"partial")
    files = swapped_release(game)
    published = publish_with_tool(test_server.root, files, "2.0")

    assert install.run("--no-launch", base_url=test_server.url) == 0

    assert sorted(install.game_files()) == sorted(files)
    for path, data in files.items():
        assert install.read(path) == data, path
    assert install.state()["serial.live"] == str(published["serial"])
    assert install.state()["complete"] == "1"
    # The next run finds everything in place.
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "up to date 2.0"


@pytest.mark.parametrize("blocking,data", [
    ("extra/sub/save.dat", b"a file the player made"),
    ("extra/x.txt", b"a file of the release, edited by the player\n"),
])
def test_a_folder_that_must_become_a_file_but_holds_more_stops_before_any_change(
        test_server, install, game, blocking, data):
    publish_with_tool(test_server.root, first_release(game), "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    install.write(blocking, data)
    before = {path: install.read(path) for path in install.game_files()}
    state_before = install.state()
    publish_with_tool(test_server.root, swapped_release(game), "2.0")

    assert install.run("--no-launch", base_url=test_server.url) == 42

    assert install.result()["message"] == (
        "could not install extra: the folder there holds %s, which is not an unchanged file of "
        "the installed release" % blocking)
    assert {path: install.read(path) for path in install.game_files()} == before
    assert install.state() == state_before


def test_a_file_where_a_folder_must_go_that_no_release_knows_stops_the_install(
        test_server, install, game):
    files = {GAME_EXE: game, "data/maps/one.map": content("one map", 5000)}
    install.write("data/maps", b"the player's own file")
    publish_with_tool(test_server.root, files, "1.0")

    assert install.run("--no-launch", base_url=test_server.url) == 42

    assert install.result()["message"] == (
        "could not install data/maps/one.map: data/maps is a file that is not part of the "
        "installed release")
    assert install.read("data/maps") == b"the player's own file"
    assert not os.path.exists(install.path(GAME_EXE))


def test_a_stale_copy_is_removed_by_the_next_install(test_server, install, game):
    files = {GAME_EXE: game, "data/a.pak": content("a", 3000), "data/c.pak": content("c", 300)}
    publish_with_tool(test_server.root, files, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    install.write("data/a.pak.copy", b"what an interrupted copy left")
    files["data/a.pak"] = content("a2", 3000)
    publish_with_tool(test_server.root, files, "1.1")

    assert install.run("--no-launch", base_url=test_server.url) == 0

    assert not os.path.exists(install.path("data/a.pak.copy"))
    assert sorted(install.game_files()) == sorted(files)
    assert "removed stale data/a.pak.copy" in install.log_messages()


def test_the_space_needed_counts_the_copies_of_shared_content(test_server, install, game):
    shared = content("shared", 60000)
    files = {GAME_EXE: game, "a/one.bin": shared, "b/two.bin": shared, "c/three.bin": shared}
    publish_with_tool(test_server.root, files, "1.0", min_free_disk=1000)

    assert install.run("--no-launch", base_url=test_server.url) == 0

    disk = [m for m in install.log_messages() if m.startswith("disk: ")]
    # One download of each blob, then two copies of the shared one.
    needed = 1000 + len(game) + len(shared) + 2 * len(shared)
    assert len(disk) == 1 and disk[0].endswith(" bytes free, %d needed" % needed), disk


def test_a_run_that_cannot_open_its_log_still_updates_and_writes_its_record(
        test_server, install, game):
    files = {GAME_EXE: game, "data/a.pak": content("a", 3000)}
    publish_with_tool(test_server.root, files, "1.0")
    # Folders where the log and its previous copy go: the log cannot be
    # rotated or created.
    os.makedirs(install.state_path("launcher.log"))
    os.makedirs(os.path.join(install.state_path("launcher.prev.log"), "kept"))

    assert install.run("--no-launch", base_url=test_server.url) == 0

    assert install.result()["message"] == "updated to 1.0"
    assert install.read("data/a.pak") == files["data/a.pak"]
    assert install.state()["installed.version"] == "1.0"


def test_a_state_that_cannot_be_saved_ends_with_42_and_keeps_the_accepted_serial(
        test_server, install, game):
    files = {GAME_EXE: game, "data/a.pak": content("a", 3000)}
    first = publish_with_tool(test_server.root, files, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    # A folder takes the temporary name that every save of the state writes.
    os.makedirs(install.state_path("state.txt.tmp"))
    state_before = install.state()

    # An update: the mark before the install cannot be saved, nothing changes.
    files["data/a.pak"] = content("a2", 3000)
    publish_with_tool(test_server.root, files, "1.1")
    assert install.run("--no-launch", base_url=test_server.url) == 42
    assert install.result()["message"] == (
        "the install folder cannot be written (state.txt could not be saved)")
    assert install.read("data/a.pak") == content("a", 3000)
    assert install.state() == state_before

    # Files in place that the state does not name yet: the record cannot be
    # saved, and the run says so instead of starting the game.
    install.write("data/a.pak", files["data/a.pak"])
    assert install.run(base_url=test_server.url) == 42
    result = install.result()
    assert (result["launched"], result["message"]) == (
        0, "the folder cannot be written: state.txt could not be saved")
    assert install.state()["serial.live"] == str(first["serial"])
    assert "cannot save state.txt: the release 1.1 is installed but not recorded" in \
        install.log_messages()
