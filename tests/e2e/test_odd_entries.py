"""End-to-end runs over entries that are not what the launcher made: staging
folders that are links to the player's folders, a FIFO or a device where a
game file belongs, and staged blobs that are links or second names of
files elsewhere."""

import os
import stat

import pytest

import harness
from harness import GAME_EXE, publish_with_tool, sha256


SEED_SIZE = 256 * 1024  # large enough for a chunk index


def content(name, size):
    seed = sha256(name.encode()).encode()
    return (seed * (size // len(seed) + 1))[:size]


def base_files(game):
    return {
        GAME_EXE: game,
        "data/a.pak": content("a", 20000),
        "data/b.pak": content("b", 3000),
    }


def fill(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def listing(folder):
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


# --- staging folders that are links -------------------------------------------

# Under Wine a Unix symbolic link to a folder looks like a plain folder: the
# launcher cannot tell it from one, and clearing only its own names is what
# keeps the player's files.
@pytest.mark.parametrize("where", ["outside", "Saved"])
def test_staging_folders_that_are_links_never_lose_the_files_where_they_lead(
        tmp_path, test_server, install, game, where):
    files = base_files(game)
    publish_with_tool(test_server.root, files, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0

    # The player "moved the downloads to another disk", or into Saved.
    if where == "outside":
        targets = {sub: str(tmp_path / "other_disk" / sub) for sub in ("dl", "blobs")}
    else:
        targets = {sub: install.path("Saved/" + sub) for sub in ("dl", "blobs")}
    kept = {}
    for sub, target in targets.items():
        kept[sub] = {"save1.sav": b"progress " + sub.encode(), "notes.txt": b"mine\n",
                     "%s.bak" % sha256(b"x"): b"not a digest name\n"}
        fill(target, kept[sub])
        os.rmdir(install.state_path(sub))
        os.symlink(target, install.state_path(sub))

    def all_kept():
        for sub, target in targets.items():
            assert listing(target) == kept[sub], sub

    # The up-to-date path.
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "up to date 1.0"
    all_kept()

    # The update path: downloads, installs, clears the staging folders.
    files["data/b.pak"] = content("b2", 5000)
    files["data/c.pak"] = content("c", 7000)
    publish_with_tool(test_server.root, files, "1.1")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "updated to 1.1"
    for path, data in files.items():
        assert install.read(path) == data, path
    all_kept()
    if not harness.WINDOWS:
        # The links themselves gave way to real folders of the launcher's own.
        for sub in ("dl", "blobs"):
            assert not os.path.islink(install.state_path(sub))
            assert os.path.isdir(install.state_path(sub))
        assert install.staging_entries() == []

    # Once more up to date, after the install.
    assert install.run("--no-launch", base_url=test_server.url) == 0
    all_kept()


# --- odd files where game files belong ----------------------------------------

@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
@pytest.mark.parametrize("odd", ["fifo", "link to /dev/zero"])
def test_a_fifo_or_device_in_place_of_a_game_file_is_replaced_without_a_hang(
        test_server, install, game, odd):
    files = dict(base_files(game), **{"data/empty.dat": b"", "data/seed.pak": content("s", SEED_SIZE)})
    publish_with_tool(test_server.root, files, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0

    # An empty release file, whose size a FIFO or /dev/zero matches, and a
    # seed of the next release's delta.
    for rel in ("data/empty.dat", "data/seed.pak"):
        os.unlink(install.path(rel))
        if odd == "fifo":
            os.mkfifo(install.path(rel))
        else:
            os.symlink("/dev/zero", install.path(rel))
    # A timeout of its own: the fault this guards against is a run that
    # never ends.
    code = install.run("--no-launch", base_url=test_server.url, timeout=60)
    if harness.WINDOWS:
        # Wine shows the entry to no attribute call and can neither replace
        # nor delete it (Windows itself has no such entries in a folder):
        # the run ends at once, naming the file it could not replace.
        assert code == 42
        assert install.result()["message"].startswith("could not replace data/")
        return
    assert code == 0
    assert install.result()["message"] == "updated to 1.0"
    for rel in ("data/empty.dat", "data/seed.pak"):
        st = os.lstat(install.path(rel))
        assert stat.S_ISREG(st.st_mode), rel
        assert install.read(rel) == files[rel]

    # The delta path meets the same in place of its seed.
    os.unlink(install.path("data/seed.pak"))
    if odd == "fifo":
        os.mkfifo(install.path("data/seed.pak"))
    else:
        os.symlink("/dev/zero", install.path("data/seed.pak"))
    files["data/seed.pak"] = content("s", SEED_SIZE) + b"more"
    publish_with_tool(test_server.root, files, "1.1", chunk_min=SEED_SIZE // 2)
    assert install.run("--no-launch", base_url=test_server.url, timeout=60) == 0
    assert install.read("data/seed.pak") == files["data/seed.pak"]
    assert stat.S_ISREG(os.lstat(install.path("data/seed.pak")).st_mode)


# --- staged blobs that are links ----------------------------------------------

@pytest.mark.parametrize("kind", ["symbolic link", "hard link"])
def test_a_staged_blob_that_is_a_link_is_fetched_again_and_its_target_never_changed(
        tmp_path, test_server, install, game, kind):
    if kind == "symbolic link" and harness.WINDOWS:
        pytest.skip("Wine reports a Unix symbolic link to a file as the file")
    files = base_files(game)
    publish_with_tool(test_server.root, files, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0

    new = b"#!/bin/sh\necho new content\n" + content("n", 4000)
    files["data/new.sh"] = new
    publish_with_tool(test_server.root, files, "1.1")
    # A file outside with exactly the blob's content, staged under its name.
    outside = str(tmp_path / "outside.sh")
    with open(outside, "wb") as f:
        f.write(new)
    os.chmod(outside, 0o600)
    staged = install.state_path("blobs/" + sha256(new))
    if kind == "symbolic link":
        os.symlink(outside, staged)
    else:
        os.link(outside, staged)

    since = len(test_server.requests())
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read("data/new.sh") == new
    placed = os.lstat(install.path("data/new.sh"))
    assert stat.S_ISREG(placed.st_mode) and placed.st_nlink == 1
    assert not os.path.samefile(install.path("data/new.sh"), outside)
    # Fetched again, not taken from the link.
    assert "/files/" + sha256(new) in harness.request_paths(test_server, since)
    with open(outside, "rb") as f:
        assert f.read() == new
    assert stat.S_IMODE(os.stat(outside).st_mode) == 0o600
