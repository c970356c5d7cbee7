"""Removal entries delete only what the launcher put there: a file the game
writes later under a name an earlier release removed stays, start after start,
and a folder link inside the game folder never leads a deletion or a write into
Saved. A release that lists a file beside its install copy's name is refused."""

import os

import pytest

import harness
from harness import GAME_EXE, Release, publish_with_tool


def data(name, size=20000):
    seed = name.encode() + b"|"
    return (seed * (size // len(seed) + 1))[:size]


def test_a_removed_name_that_the_game_writes_again_is_kept_at_every_start(
        test_server, install, game):
    first = {GAME_EXE: game, "data/common.pak": data("common"), "data/old.pak": data("old")}
    publish_with_tool(test_server.root, first, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0

    second = {GAME_EXE: game, "data/common.pak": data("common")}
    published = publish_with_tool(test_server.root, second, "1.1")
    assert published["remove"] == ["data/old.pak"]
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert not os.path.exists(install.path("data/old.pak"))
    assert "removed data/old.pak" in install.log_messages()

    # The game now writes a file of its own under the removed name.
    own = b"written by the game\n"
    install.write("data/old.pak", own)
    kept = "kept data/old.pak: listed for removal, but not put there by the installed release"
    for _ in range(2):
        assert install.run("--no-launch", base_url=test_server.url) == 0
        assert install.result()["message"] == "up to date 1.1"
        messages = install.log_messages()
        assert messages.count(kept) == 1
        assert not any(m.startswith("Installing") or m.startswith("update to") for m in messages)
        assert install.read("data/old.pak") == own

    # A later release still carries the removal in its window: the file stays.
    third = dict(second, **{"data/new.pak": data("new")})
    published = publish_with_tool(test_server.root, third, "1.2")
    assert "data/old.pak" in published["remove"]
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "updated to 1.2"
    assert install.read("data/old.pak") == own
    assert install.log_messages().count(kept) == 1
    assert install.state()["complete"] == "1"


# Under Wine the program sees the POSIX symbolic link as a folder with the
# reparse attribute; the Windows build follows no link at all.
def test_a_folder_link_to_saved_leads_no_removal_and_no_write_there(test_server, install, game):
    settings = data("settings", 500)
    first = {GAME_EXE: game, "cfg/settings.ini": settings, "data/a.pak": data("a")}
    publish_with_tool(test_server.root, first, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0

    # The player keeps the game's settings in Saved and links them back.
    os.makedirs(install.path("Saved"))
    os.replace(install.path("cfg/settings.ini"), install.path("Saved/settings.ini"))
    os.rmdir(install.path("cfg"))
    os.symlink("Saved", install.path("cfg"))

    # The next release drops the settings file: the one in Saved stays.
    second = {GAME_EXE: game, "data/a.pak": data("a2")}
    publish_with_tool(test_server.root, second, "1.1")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "updated to 1.1"
    assert install.read("Saved/settings.ini") == settings
    kept = ("kept cfg/settings.ini: a folder link on the way cannot be followed" if harness.WINDOWS
            else "kept cfg/settings.ini: it leads to Saved/settings.ini (user data folder 'Saved' "
                 "is never managed)")
    assert kept in install.log_messages()

    # A release that writes there is refused before anything changes.
    third = dict(second, **{"cfg/new.ini": b"new\n", "data/b.pak": data("b")})
    publish_with_tool(test_server.root, third, "1.2")
    assert install.run("--no-launch", base_url=test_server.url) == 42
    assert install.result()["message"] == (
        "folder link: cfg/new.ini: a folder link on the way cannot be followed" if harness.WINDOWS
        else "folder link: cfg/new.ini leads to Saved/new.ini (user data folder 'Saved' is never "
             "managed)")
    assert not os.path.exists(install.path("Saved/new.ini"))
    assert not os.path.exists(install.path("data/b.pak"))
    assert install.read("Saved/settings.ini") == settings
    assert install.state()["installed.version"] == "1.1"


@pytest.mark.parametrize("copy_name", ["data/x.pak.copy", "DATA/X.PAK.COPY"])
def test_a_release_listing_a_file_beside_its_copy_name_is_refused(
        test_server, install, game, copy_name):
    shared = data("shared")
    files = {GAME_EXE: game, "data/x.pak": shared, copy_name: shared, "data/y.pak": shared}
    Release(files, version="1.0").publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 21
    message = install.result()["message"]
    assert ('path "%s" is the name of the install\'s copy of "data/x.pak"' % copy_name) in message
    assert install.game_files() == {}


def test_zrk_publish_refuses_a_build_with_a_file_beside_its_copy_name(tmp_path):
    with pytest.raises(RuntimeError) as refused:
        publish_with_tool(str(tmp_path), {GAME_EXE: b"x", "x.pak": b"a", "x.pak.copy": b"a"},
                          "1.0")
    assert 'path "x.pak.copy" is the name of the install\'s copy of "x.pak"' in str(refused.value)
    assert not os.path.exists(os.path.join(str(tmp_path), "manifest.json"))
