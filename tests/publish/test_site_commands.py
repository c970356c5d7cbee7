"""zrk-publish beyond one release: history, promote, rollback, prune, --json and
exit codes, the removal window, and the hardening of release (files opened once
without links, site blobs trusted by digest only). Published results are judged
by `verify` (the launcher's own checks) and, for rollback, by the launcher."""
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys

import pytest

from conftest import (KEYS, PRIMARY_ID, ROOT, TRUSTED, Publisher, make_build, read_manifest,
                      snapshot)

sys.path.insert(0, str(ROOT / "tests" / "e2e"))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def files_of(site, channel="live"):
    return {f["path"]: f["sha256"] for f in read_manifest(site, channel)["files"]}


def verify(publish, site, channel="live"):
    publish.run("verify", "--site", site, "--channel", channel, "--keys", TRUSTED, check=True)


def signing(*extra):
    return ["--key", KEYS / "primary.key", "--id", PRIMARY_ID, *extra]


@pytest.fixture
def two_releases(publish, tmp_path):
    """live serial 1 (v1.0: game.exe, a.pak, old.txt) and serial 2 (v2.0:
    game.exe, a.pak changed, new.pak)."""
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "a.pak": b"a one", "old.txt": b"old"})
    publish.release(site, build, "1.0")
    (build / "a.pak").write_bytes(b"a two")
    (build / "old.txt").unlink()
    (build / "new.pak").write_bytes(b"new")
    publish.release(site, build, "2.0")
    return site, build


# --- history -----------------------------------------------------------------

def test_every_release_is_kept_in_the_history_and_listed(publish, two_releases):
    site, _ = two_releases
    for serial in (1, 2):
        entry = site / "history" / "live" / f"{serial}.json"
        assert (site / "history" / "live" / f"{serial}.sig").stat().st_size == 80
        assert json.loads(entry.read_bytes())["serial"] == serial
    # The newest entry is the published manifest, byte for byte.
    assert (site / "history" / "live" / "2.json").read_bytes() == (site / "manifest.json").read_bytes()
    assert (site / "history" / "live" / "2.sig").read_bytes() == (site / "manifest.sig").read_bytes()

    lines = publish.run("history", "--site", site, check=True).stdout.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith("live serial 1 version 1.0 published 20")
    assert lines[0].endswith(": 3 files, 12 bytes, released from a build")
    assert lines[1].endswith(": 3 files, 12 bytes, released from a build (current)")

    out = json.loads(publish.run("history", "--site", site, "--channel", "live", "--json",
                                 check=True).stdout)
    assert out["ok"] is True
    (channel,) = out["channels"]
    assert (channel["channel"], channel["current_serial"]) == ("live", 2)
    assert [(e["serial"], e["version"], e["files"], e["total_size"], e["current"])
            for e in channel["entries"]] == [(1, "1.0", 3, 12, False), (2, "2.0", 3, 12, True)]


def test_history_tells_releases_promotes_and_rollbacks_apart(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "v.txt": b"1.0"})
    publish.release(site, build, "1.0", "--notes", "first")                     # live 1
    (build / "v.txt").write_bytes(b"1.1")
    publish.release(site, build, "1.1", "--notes", "beta of 1.1", channel="test")  # test 1
    publish.release(site, build, "1.1", "--notes", "hotfix\nsecond line")         # live 2
    (build / "v.txt").write_bytes(b"1.1 beta 2")
    publish.release(site, build, "1.1", "--notes", "beta 2", channel="test")       # test 2
    publish.run("promote", "--site", site, "--from", "test", "--to", "live", "--serial", "1",
                *signing(), check=True)                                         # live 3
    publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "2",
                *signing("--notes", "back to the hotfix"), check=True)          # live 4
    publish.run("promote", "--site", site, "--from", "test", "--to", "live",
                *signing("--notes", ""), check=True)                            # live 5
    verify(publish, site)

    lines = publish.run("history", "--site", site, "--channel", "live", check=True).stdout.splitlines()
    tails = [l.split(" bytes, ", 1)[1] if " bytes, " in l else l for l in lines]
    assert tails == [
        "released from a build", "    notes: first",
        "released from a build", "    notes: hotfix second line",
        "promoted from channel test serial 1", "    notes: beta of 1.1",
        "rolled back to serial 2", "    notes: back to the hotfix",
        "promoted from channel test serial 2 (current)"]
    assert [l.split(" published ")[0] for l in lines if not l.startswith(" ")] == [
        f"live serial {n} version {v}" for n, v in
        ((1, "1.0"), (2, "1.1"), (3, "1.1"), (4, "1.1"), (5, "1.1"))]

    out = json.loads(publish.run("history", "--site", site, "--channel", "live", "--json",
                                 check=True).stdout)
    entries = out["channels"][0]["entries"]
    assert [e["notes"] for e in entries] == ["first", "hotfix\nsecond line", "beta of 1.1",
                                             "back to the hotfix", ""]
    assert [e["origin"] for e in entries] == [
        {"kind": "build", "text": "released from a build"},
        {"kind": "build", "text": "released from a build"},
        {"kind": "promote", "channel": "test", "serial": 1,
         "text": "promoted from channel test serial 1"},
        {"kind": "rollback", "serial": 2, "text": "rolled back to serial 2"},
        {"kind": "promote", "channel": "test", "serial": 2,
         "text": "promoted from channel test serial 2"}]
    # The origin is part of the signed manifest; the content is the source's.
    m = read_manifest(site)
    assert m["origin"] == {"kind": "promote", "channel": "test", "serial": 2}
    assert "notes" not in m and files_of(site) == files_of(site, "test")

    # An entry written before origins were kept.
    entry = site / "history" / "live" / "1.json"
    doc = json.loads(entry.read_bytes())
    del doc["origin"]
    entry.write_text(json.dumps(doc))
    out = json.loads(publish.run("history", "--site", site, "--channel", "live", "--json",
                                 check=True).stdout)
    assert out["channels"][0]["entries"][0]["origin"] == {"kind": "unknown",
                                                          "text": "origin not recorded"}


def test_a_release_from_before_the_history_gets_its_entry_with_the_next(publish, two_releases):
    site, build = two_releases
    shutil.rmtree(site / "history")
    (build / "new.pak").write_bytes(b"newer")
    publish.release(site, build, "3.0")
    assert sorted(os.listdir(site / "history" / "live")) == ["2.json", "2.sig", "3.json", "3.sig"]


# --- rollback ----------------------------------------------------------------

def test_rollback_republishes_old_content_under_a_higher_serial(publish, two_releases):
    site, _ = two_releases
    before = snapshot(site)
    dry = publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "1",
                      *signing("--dry-run"), check=True)
    assert snapshot(site) == before
    assert "would publish channel live version 1.0 serial 3" in dry.stdout

    publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "1", *signing(),
                check=True)
    m = read_manifest(site)
    assert (m["serial"], m["version"]) == (3, "1.0")
    assert files_of(site) == {"game.exe": sha(b"game"), "a.pak": sha(b"a one"), "old.txt": sha(b"old")}
    assert m["remove"] == ["new.pak"]
    # Signed anew: the old entry's signature would not match the new bytes.
    assert (site / "manifest.sig").read_bytes() != (site / "history" / "live" / "1.sig").read_bytes()
    verify(publish, site)


def test_rollback_refuses_what_it_cannot_publish(publish, two_releases):
    site, _ = two_releases
    before = snapshot(site)
    missing = publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "7",
                          *signing(), check=False)
    assert missing.returncode == 1
    assert 'channel "live" has no history entry 7' in missing.stderr

    # A blob of the old release that is gone from the site.
    (site / "files" / sha(b"old")).unlink()
    gone = publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "1",
                       *signing(), check=False)
    assert gone.returncode == 1
    assert f'blob {sha(b"old")} of "old.txt" is missing' in gone.stderr
    assert read_manifest(site)["serial"] == 2

    # A history entry changed after signing.
    entry = site / "history" / "live" / "1.json"
    entry.write_bytes(entry.read_bytes().replace(b'"1.0"', b'"1.5"'))
    tampered = publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "1",
                           *signing(), check=False)
    assert "history entry 1 of channel \"live\" does not verify: signature does not match" in tampered.stderr
    assert read_manifest(site)["serial"] == 2


def test_a_launcher_installs_the_rolled_back_release(publish, two_releases, tmp_path):
    import harness
    from testserver import TestServer

    site, _ = two_releases
    with TestServer(str(site)) as server:
        game = harness.Install(tmp_path / "install", tmp_path / "record.txt")
        code = game.run("--no-launch", base_url=server.url)
        assert code == 0, game.log_messages()
        assert game.read("new.pak") == b"new"
        assert game.state()["serial.live"] == "2"

        publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "1", *signing(),
                    check=True)
        code = game.run("--no-launch", base_url=server.url)
        assert code == 0, game.log_messages()
        assert game.read("a.pak") == b"a one"
        assert game.read("old.txt") == b"old"
        assert not os.path.exists(game.path("new.pak"))
        assert game.state()["serial.live"] == "3"


# --- promote -----------------------------------------------------------------

def test_promote_publishes_beta_on_live_with_shared_blobs(publish, tmp_path):
    site = tmp_path / "site"
    live = make_build(tmp_path / "live", {"game.exe": b"game", "live-only.txt": b"x"})
    publish.release(site, live, "1.0")
    beta = make_build(tmp_path / "beta", {"game.exe": b"game 2", "extra.pak": b"e"})
    publish.release(site, beta, "2.0", "--arg", "-beta", "--notes", "beta notes", channel="beta")
    publish.release(site, beta, "2.0.1", "--arg", "-beta", channel="beta")
    blobs = snapshot(site / "files")

    out = publish.run("promote", "--site", site, "--from", "beta", "--to", "live", *signing(),
                      check=True)
    assert "promoting channel beta serial 2 (version 2.0.1) to channel live" in out.stdout
    assert "added 0 blobs to the site folder" in out.stdout
    m = read_manifest(site)
    assert (m["channel"], m["serial"], m["version"], m["args"]) == ("live", 2, "2.0.1", ["-beta"])
    assert files_of(site) == files_of(site, "beta")
    assert m["remove"] == ["live-only.txt"]
    assert snapshot(site / "files") == blobs
    verify(publish, site)

    # An older beta release from its history.
    publish.run("promote", "--site", site, "--from", "beta", "--to", "live", "--serial", "1",
                *signing(), check=True)
    m = read_manifest(site)
    assert (m["serial"], m["version"], m["notes"]) == (3, "2.0", "beta notes")
    # live's own history holds each serial it published.
    assert sorted(os.listdir(site / "history" / "live")) == [
        "1.json", "1.sig", "2.json", "2.sig", "3.json", "3.sig"]
    verify(publish, site)


def test_promote_dry_run_and_a_channel_changed_meanwhile(publish, tmp_path):
    site = tmp_path / "site"
    beta = make_build(tmp_path / "beta", {"game.exe": b"game 2"})
    publish.release(site, beta, "2.0", channel="beta")
    before = snapshot(site)
    dry = publish.run("promote", "--site", site, "--from", "beta", "--to", "live",
                      *signing("--dry-run", "--json"), check=True)
    out = json.loads(dry.stdout)
    assert (out["command"], out["dry_run"], out["published"], out["serial"]) == ("promote", True, False, 1)
    assert snapshot(site) == before

    # Another release publishes live's first manifest while promote waits for the lock.
    proc, err = run_while_holding_the_lock(
        site, [publish.path, "promote", "--site", site, "--from", "beta", "--to", "live", *signing()],
        lambda: shutil.copy(site / "beta" / "manifest.json", site / "manifest.json"))
    assert proc.returncode == 3, err
    assert "channel live changed on the site while this promote was prepared; run it again" in err
    assert (site / "manifest.json").read_bytes() == (site / "beta" / "manifest.json").read_bytes()


def test_a_blob_pruned_while_a_release_waits_stops_it(publish, two_releases):
    site, build = two_releases
    (build / "more.pak").write_bytes(b"more")
    argv = [publish.path, "release", "--site", site, "--channel", "live", "--version", "3.0",
            "--exe", "game.exe", *signing(), build]
    proc, err = run_while_holding_the_lock(site, argv,
                                           lambda: (site / "files" / sha(b"a two")).unlink())
    assert proc.returncode == 3, err
    assert (f'blob {sha(b"a two")} of "a.pak" was deleted from the site while this release was '
            "prepared; run it again") in err
    assert read_manifest(site)["serial"] == 2


def run_while_holding_the_lock(site, argv, action):
    """Holds the site's lock as another command would, starts argv, runs
    `action` once argv says it waits, then lets it go on."""
    import fcntl
    site_fd = os.open(site, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(site_fd, fcntl.LOCK_EX)
        proc = subprocess.Popen([str(a) for a in argv], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        assert "waiting for another release of" in proc.stderr.readline()
        action()
        fcntl.flock(site_fd, fcntl.LOCK_UN)
        _, err = proc.communicate(timeout=60)
    finally:
        os.close(site_fd)
    return proc, err


# --- prune -------------------------------------------------------------------

def test_prune_keeps_what_current_and_recent_releases_need(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "shared.pak": b"shared", "v.txt": b"v1"})
    publish.release(site, build, "1.0")
    publish.release(site, build, "1.0", channel="beta")       # beta shares every blob of live 1
    for version in ("2.0", "3.0"):
        (build / "v.txt").write_bytes(version.encode())
        publish.release(site, build, version)
    (build / "shared.pak").unlink()
    (build / "v.txt").write_bytes(b"4.0")
    publish.release(site, build, "4.0")                       # live no longer has shared.pak
    # A hand-made channel whose file carries a chunk index: both blobs are needed.
    # The index of the 4-byte "game": one chunk, in the documented layout.
    digest = hashlib.sha256(b"game").digest()[:8]
    head = (b"ZRKCHNK2" + struct.pack("<IIIIIIQIIB", 512, 2048, 16384, 12, 48, 192, 4, 1, 1, 8) +
            struct.pack("<H", 1) + hashlib.sha256(struct.pack("<I", 4) + digest).digest()[:8])
    index = head + hashlib.sha256(head).digest() + struct.pack("<H", 4) + digest
    (site / "files" / sha(index)).write_bytes(index)
    (site / "files" / sha(b"orphan")).write_bytes(b"orphan")
    (site / "files" / "notes.txt").write_bytes(b"not a blob name")
    delta = site / "delta"
    delta.mkdir()
    doc = {"format": 1, "product": "ZRK", "channel": "delta", "version": "1", "serial": 1,
           "exe": "game.exe", "files": [{"path": "game.exe", "size": 4, "sha256": sha(b"game"),
                                         "chunks": {"sha256": sha(index), "size": len(index)}}]}
    (delta / "manifest.json").write_bytes(json.dumps(doc).encode())
    publish.run("sign", "--key", KEYS / "primary.key", "--id", PRIMARY_ID, delta / "manifest.json",
                check=True)

    # live history: 1 (v1), 2 (2.0), 3 (3.0), 4 (4.0, current). --keep 2 keeps 3 and 4.
    before = snapshot(site)
    dry = publish.run("prune", "--site", site, "--keep", "2", "--dry-run", check=True)
    assert snapshot(site) == before
    # v1 is gone from live's kept releases, but beta still has it.
    expected = sorted([sha(b"2.0"), sha(b"orphan")])
    assert [l.split()[1] for l in dry.stdout.splitlines() if l.startswith("  delete")] == [
        "files/" + s for s in expected]
    assert "would delete 2 blobs (9 bytes)" in dry.stdout

    out = json.loads(publish.run("prune", "--site", site, "--keep", "2", "--json", check=True).stdout)
    assert [d["sha256"] for d in out["deleted"]] == expected
    assert (out["blobs_deleted"], out["bytes_deleted"], out["dry_run"]) == (2, 9, False)
    assert out["channels"] == ["live", "beta", "delta"]
    left = set(os.listdir(site / "files"))
    assert left == {sha(b"game"), sha(b"shared"), sha(b"v1"), sha(b"3.0"), sha(b"4.0"), sha(index),
                    "notes.txt"}
    for channel in ("live", "beta", "delta"):
        verify(publish, site, channel)
    # --keep 0: only the current releases; 3.0's blob goes, the ones beta shares stay.
    publish.run("prune", "--site", site, "--keep", "0", check=True)
    assert set(os.listdir(site / "files")) == left - {sha(b"3.0")}


@pytest.mark.parametrize("keep, releases", [(0, 1), (1, 1), (2, 2), (5, 2)])
def test_prune_counts_each_release_once(publish, two_releases, keep, releases):
    site, _ = two_releases
    # The current release (serial 2) is also the newest history entry.
    out = json.loads(publish.run("prune", "--site", site, "--keep", keep, "--dry-run", "--json",
                                 check=True).stdout)
    assert out["releases_kept"] == releases
    text = publish.run("prune", "--site", site, "--keep", keep, "--dry-run", check=True).stdout
    kept = out["blobs_kept"]
    assert (f"kept {kept} blobs that {releases} release{'s' if releases > 1 else ''} of "
            "1 channel refer to") in text


def test_counts_of_one_are_in_the_singular(publish, two_releases):
    site, build = two_releases
    (build / "more.pak").write_bytes(b"more")
    out = publish.release(site, build, "3.0")
    assert "added 1 blob to the site folder" in out.stdout
    assert "1 earlier removal listed again" in out.stdout
    solo = make_build(build.parent / "solo", {"game.exe": b"solo"})
    out = publish.release(site, solo, "1", channel="solo", check=True)
    assert "serial 1: 1 file, 1 added" in out.stdout
    other = build.parent / "other"
    publish.release(other, solo, "1")
    (solo / "game.exe").write_bytes(b"solo 2")
    publish.release(other, solo, "2")
    out = publish.run("prune", "--site", other, "--keep", "1", check=True)
    assert "deleted 1 blob (4 bytes) from the site folder; kept 1 blob that 1 release of " \
           "1 channel refer to" in out.stdout


def test_prune_deletes_nothing_when_a_manifest_cannot_be_read(publish, two_releases):
    site, _ = two_releases
    (site / "files" / sha(b"orphan")).write_bytes(b"orphan")
    (site / "beta").mkdir()
    (site / "beta" / "manifest.json").write_bytes(b'{"format": 1, "files": [')
    before = snapshot(site)
    out = publish.run("prune", "--site", site, "--keep", "0", check=False)
    assert out.returncode == 1
    assert "cannot tell which blobs are needed: the manifest of channel \"beta\" is refused" in out.stderr
    assert "nothing was deleted" in out.stderr
    assert snapshot(site) == before


# --- --json and exit codes ---------------------------------------------------

def test_release_json_says_what_was_done(publish, two_releases):
    site, build = two_releases
    (build / "a.pak").write_bytes(b"a three")
    out = publish.release(site, build, "3.0", "--json")
    data = json.loads(out.stdout)
    assert data == {
        "command": "release", "ok": True, "channel": "live", "version": "3.0", "serial": 3,
        "dry_run": False, "files": 3, "added": [], "changed": ["a.pak"], "removed": [],
        "removals_carried": 1, "exe": "game.exe", "args": [], "blobs_added": 1,
        "blob_bytes": 7, "key_id": PRIMARY_ID, "published": True, "key": "signing key"}
    again = json.loads(publish.release(site, build, "3.0", "--json").stdout)
    assert (again["published"], again["serial"]) == (False, 3)


def test_verify_json_lists_problems(publish, two_releases):
    site, _ = two_releases
    good = json.loads(publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED,
                                  "--json", check=True).stdout)
    assert (good["ok"], good["serial"], good["key"], good["blobs"], good["problems"]) == (
        True, 2, "primary", 3, [])
    (site / "files" / sha(b"new")).unlink()
    out = publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, "--json",
                      check=False)
    bad = json.loads(out.stdout)
    assert (out.returncode, bad["ok"], bad["exit_code"]) == (1, False, 1)
    assert bad["problems"] == [f'blob {sha(b"new")} of "new.pak" is missing']


def test_verify_without_a_channel_checks_every_channel(publish, two_releases, tmp_path):
    site, build = two_releases
    publish.release(site, build, "2.0", channel="beta")
    (build / "beta.pak").write_bytes(b"beta only")
    publish.release(site, build, "2.1", channel="beta")
    (tmp_path / "empty").mkdir()
    out = publish.run("verify", "--site", tmp_path / "empty", "--keys", TRUSTED, check=False)
    assert (out.returncode, out.stderr.strip()) == (
        1, f'zrk-publish verify: "{tmp_path / "empty"}" has no published channel')

    out = publish.run("verify", "--site", site, "--keys", TRUSTED, check=True)
    assert out.stdout.splitlines() == [
        "channel live: version 2.0 serial 2, signed with primary, expires never, 3 files, "
        "all blobs present",
        "channel beta: version 2.1 serial 2, signed with primary, expires never, 4 files, "
        "all blobs present"]

    # A blob only beta needs, and a channel whose manifest no longer verifies.
    (site / "files" / sha(b"beta only")).unlink()
    other = make_build(tmp_path / "other", {"game.exe": b"other"})
    publish.release(site, other, "1", channel="other")
    (site / "other" / "manifest.json").write_bytes(
        (site / "other" / "manifest.json").read_bytes().replace(b'"1"', b'"9"'))
    out = publish.run("verify", "--site", site, "--keys", TRUSTED, "--json", check=False)
    data = json.loads(out.stdout)
    assert (out.returncode, data["ok"]) == (1, False)
    assert [c["channel"] for c in data["channels"]] == ["live", "beta", "other"]
    assert data["channels"][0]["problems"] == []
    assert data["problems"][0] == f'channel beta: blob {sha(b"beta only")} of "beta.pak" is missing'
    assert data["problems"][1].startswith("channel other: ") and len(data["problems"]) == 2
    assert data["error"] == "3 channels: 2 problems"
    assert f'zrk-publish verify: channel beta: blob {sha(b"beta only")}' in out.stderr


@pytest.mark.parametrize("args, code, message", [
    (["release", "--site", "s", "--channel", "live", "--version", "1", "--exe", "g"], 2,
     "expected exactly one BUILD_DIR"),
    (["prune", "--site", "s"], 2, "--keep N is required"),
    (["rollback", "--site", "s", "--channel", "live", "--to-serial", "x"], 2,
     "--to-serial must be a serial number"),
    (["promote", "--site", "s", "--from", "beta", "--to", "beta"], 2, "use rollback"),
    (["history", "--bogus"], 2, "unknown option --bogus"),
    (["rollback", "--site", "s", "--channel", "live", "--to-serial", "1", "--key",
      KEYS / "primary.key", "--id", PRIMARY_ID], 1, 'channel "live" has no history entry 1'),
    # No key named at all is a usage error; a named key that cannot be read is refused.
    (["release", "--site", "s", "--channel", "live", "--version", "1", "--exe", "g", "b"], 2,
     "no signing key: give --key FILE or set ZRK_SIGNING_KEY_FILE"),
    (["promote", "--site", "s", "--from", "beta", "--to", "live"], 2, "no signing key"),
    (["rollback", "--site", "s", "--channel", "live", "--to-serial", "1"], 2, "no signing key"),
    (["release", "--site", "s", "--channel", "live", "--version", "1", "--exe", "g", "--key",
      "missing.key", "b"], 1, 'cannot open "missing.key"'),
])
def test_exit_codes_and_json_errors(publish, tmp_path, args, code, message):
    (tmp_path / "s").mkdir()
    os.chdir(tmp_path)
    try:
        out = publish.run(*args, "--json", check=False)
    finally:
        os.chdir(ROOT)
    assert out.returncode == code, out.stderr
    assert message in out.stderr
    data = json.loads(out.stdout)
    assert (data["ok"], data["exit_code"]) == (False, code)
    assert message in data["error"]


# --- the rough edges of release ----------------------------------------------

def test_id_comes_from_the_pub_beside_the_key_or_from_the_trusted_keys(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    keys = tmp_path / "keys"
    keys.mkdir()
    shutil.copy(KEYS / "primary.key", keys / "primary.key")
    base = ["release", "--site", site, "--channel", "live", "--exe", "game.exe",
            "--key", keys / "primary.key"]
    none = publish.run(*base, "--version", "1", build, check=False)
    assert 'no --id given, and "' in none.stderr and "give --id HEX" in none.stderr
    assert not site.exists()
    publish.run(*base, "--version", "1", "--keys", TRUSTED, build, check=True)
    primary_line = [l for l in TRUSTED.read_text().splitlines() if l.startswith("primary ")][0]
    (keys / "primary.pub").write_text(primary_line + "\n")
    publish.run(*base, "--version", "2", build, check=True)
    assert read_manifest(site)["serial"] == 2
    wrong = publish.run(*base, "--version", "3", "--id", "0123456789abcdef", build, check=False)
    assert "--id 0123456789abcdef does not match" in wrong.stderr
    verify(publish, site)


def test_an_invalid_version_names_the_rule(publish, tmp_path):
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    out = publish.release(tmp_path / "site", build, "1.2-beta1", check=False)
    assert out.returncode == 2
    assert out.stderr.strip() == (
        'zrk-publish release: invalid version "1.2-beta1": use 1 to 4 numbers separated by dots, '
        "e.g. 1.4.2 (digits only, each at most 1000000000, at most 32 characters)")


def test_only_new_removals_are_reported_and_the_window_ends_them(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "settings.ini": b"shipped once",
                                            "b.txt": b"b"})
    publish.release(site, build, "1")
    (build / "settings.ini").unlink()
    out = publish.release(site, build, "2", "--removal-window", "2")
    assert "  remove  settings.ini" in out.stdout.splitlines()
    (build / "b.txt").unlink()
    out = publish.release(site, build, "3", "--removal-window", "2")
    lines = out.stdout.splitlines()
    assert "  remove  b.txt" in lines and "  remove  settings.ini" not in lines
    assert "1 removed (and 1 earlier removal listed again)" in out.stdout
    assert read_manifest(site)["remove"] == ["b.txt", "settings.ini"]
    removes = []
    for version in ("4", "5"):
        publish.release(site, build, version, "--removal-window", "2")
        removes.append(read_manifest(site).get("remove", []))
    # settings.ini went in 2: listed by 2, 3 and 4; b.txt went in 3: by 3, 4 and 5.
    assert removes == [["b.txt", "settings.ini"], ["b.txt"]]


def test_the_default_window_is_five_releases(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "settings.ini": b"once"})
    publish.release(site, build, "1")
    (build / "settings.ini").unlink()
    listed = []
    for serial in range(2, 9):
        publish.release(site, build, str(serial))
        listed.append("settings.ini" in read_manifest(site).get("remove", []))
    assert listed == [True] * 6 + [False]   # serials 2 to 7 list it, 8 does not


def test_dry_run_shows_a_changed_start_program_and_arguments(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "bin/new.exe": b"new"})
    publish.release(site, build, "1", "--arg", "-old")
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "2",
                      "--exe", "bin/new.exe", "--arg", "-new", "--arg", "two words",
                      *signing("--dry-run"), build, check=True)
    lines = out.stdout.splitlines()
    assert "  exe     game.exe -> bin/new.exe" in lines
    assert '  args    ["-old"] -> ["-new", "two words"]' in lines


def test_a_symbolic_link_is_named_as_the_link(publish, tmp_path):
    build = make_build(tmp_path / "build", {"game.exe": b"game", "real/target.pak": b"t"})
    os.symlink("../real/target.pak", build / "real" / "link.pak")
    out = publish.release(tmp_path / "site", build, "1", check=False)
    assert ('"real/link.pak" is a symbolic link; copy the file into the build instead'
            in out.stderr), out.stderr


def test_a_build_with_windows_and_linux_programs_gets_the_per_platform_hint(publish, tmp_path):
    elf = b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x02\x00" + bytes(46)
    build = make_build(tmp_path / "build", {"game.exe": b"MZ windows", "bin/game": elf})
    out = publish.release(tmp_path / "site", build, "1")
    assert "hint:" not in out.stderr  # the ELF file is not executable yet
    os.chmod(build / "bin" / "game", 0o755)
    out = publish.release(tmp_path / "site", build, "2")
    assert ('hint: the build holds a Windows program ("game.exe") and a Linux one ("bin/game")'
            in out.stderr)
    assert '"live" and "linux"' in out.stderr


# --- a file swapped while the release runs (hook at a known point) -----------

@pytest.mark.parametrize("swap, message", [
    ("rm {f} && ln -s {key} {f}", '"data/a.pak" became a symbolic link after the build was listed'),
    ("cp {key} {f}.new && mv {f}.new {f}", '"data/a.pak" was replaced by another file after the build was listed'),
    ("rm {f} && mkfifo {f}", '"data/a.pak" is no longer a regular file'),
])
def test_a_file_swapped_after_the_listing_is_refused(publish, tmp_path, swap, message):
    key = tmp_path / "secret.key"
    shutil.copy(KEYS / "primary.key", key)
    build = make_build(tmp_path / "build", {"game.exe": b"game", "data/a.pak": b"a" * 100})
    site = tmp_path / "site"
    hook = swap.format(f=build / "data" / "a.pak", key=key)
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1",
                      "--exe", "game.exe", *signing(), build,
                      env={"ZRK_PUBLISH_TEST_AFTER_LISTING": hook}, check=False)
    assert out.returncode == 1
    assert message in out.stderr
    assert not site.exists()  # no blob, no temporary, no folder


def large_build(tmp_path, size=2 * 1024 * 1024):
    data = bytes(random.Random(7).randbytes(size))
    return make_build(tmp_path / "build", {"game.exe": b"game", "data/large.pak": data}), data


def index_of(site, path):
    ref = next(f for f in read_manifest(site)["files"] if f["path"] == path)["chunks"]
    return (site / "files" / ref["sha256"]).read_bytes()


def test_the_index_describes_the_hashed_file_not_what_its_path_leads_to_later(publish, tmp_path):
    build, data = large_build(tmp_path)
    outside = tmp_path / "outside.pak"
    outside.write_bytes(bytes(random.Random(8).randbytes(len(data))))  # same size, other bytes
    site = tmp_path / "site"
    f = build / "data" / "large.pak"
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1",
                      "--exe", "game.exe", "--chunk-min", 1024 * 1024, *signing(), build,
                      env={"ZRK_PUBLISH_TEST_AFTER_HASHING": f"rm {f} && ln -s {outside} {f}"},
                      check=True)
    assert "chunk indexes: 1, 1 new" in out.stdout
    index = index_of(site, "data/large.pak")
    count, coarse_count, digest_len = struct.unpack_from("<IIB", index, 8 + 32)
    pos, offset = 49 + coarse_count * 10 + 32, 0
    for _ in range(count):
        (length,) = struct.unpack_from("<H", index, pos)  # lengths below 64 KiB
        assert index[pos + 2:pos + 2 + digest_len] == hashlib.sha256(
            data[offset:offset + length]).digest()[:digest_len]
        pos, offset = pos + 2 + digest_len, offset + length
    assert offset == len(data)
    verify(publish, site)


def test_an_index_that_does_not_match_its_blob_is_never_signed(publish, tmp_path):
    build, data = large_build(tmp_path)
    site = tmp_path / "site"
    f = build / "data" / "large.pak"
    # Written in place (the same file, the same size) after it was hashed and copied.
    change = f"{sys.executable} -c \"f = open('{f}', 'r+b'); f.seek(1000); f.write(b'x' * 100)\""
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1",
                      "--exe", "game.exe", "--chunk-min", 1024 * 1024, *signing(), build,
                      env={"ZRK_PUBLISH_TEST_AFTER_HASHING": change}, check=False)
    assert out.returncode == 1, out.stderr
    assert "does not match the file's blob from chunk 0 on" in out.stderr
    assert "nothing was published" in out.stderr
    assert not (site / "manifest.json").exists() and not (site / "history").exists()
    assert not (site / "files").exists() or not os.listdir(site / "files")


def release_tool():
    """A zrk-publish of a build that does not trust the test keys, as a studio ships it."""
    path = os.environ.get("ZRK_PUBLISH_RELEASE") or str(
        ROOT / "build" / "linux-release" / "bin" / "zrk-publish")
    if not os.access(path, os.X_OK):
        pytest.skip(f"no zrk-publish of a release build ({path}); build linux-release or set "
                    "ZRK_PUBLISH_RELEASE")
    return Publisher(path)


@pytest.mark.parametrize("hook", ["ZRK_PUBLISH_TEST_AFTER_LISTING", "ZRK_PUBLISH_TEST_AFTER_HASHING"])
def test_only_a_build_that_trusts_the_test_keys_runs_test_hooks(publish, tmp_path, hook):
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    for tool, runs in ((publish, True), (release_tool(), False)):
        marker = tmp_path / "hook-ran"
        marker.unlink(missing_ok=True)
        tool.run("release", "--site", tmp_path / ("site-%s" % runs), "--channel", "live",
                 "--version", "1", "--exe", "game.exe", *signing(), build,
                 env={hook: f"touch {marker}"}, check=True)
        assert marker.exists() == runs


def test_a_hard_link_to_the_signing_key_is_not_published(publish, tmp_path):
    key = tmp_path / "keys" / "primary.key"
    key.parent.mkdir()
    shutil.copy(KEYS / "primary.key", key)
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    os.link(key, build / "config.pem")
    site = tmp_path / "site"
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1",
                      "--exe", "game.exe", "--key", key, "--id", PRIMARY_ID, build, check=False)
    assert out.returncode == 1
    assert out.stderr.strip() == (f'zrk-publish release: "config.pem" is the signing key "{key}" '
                                  "(the same file); keep the key out of the build folder")
    assert not site.exists()
    # Through $ZRK_SIGNING_KEY_FILE the same.
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1",
                      "--exe", "game.exe", "--id", PRIMARY_ID, build,
                      env={"ZRK_SIGNING_KEY_FILE": str(key)}, check=False)
    assert '"config.pem" is the signing key' in out.stderr
    # A copy is another file: the rule is about the key itself.
    (build / "config.pem").unlink()
    (build / "config.pem").write_bytes(b"not the key")
    publish.run("release", "--site", site, "--channel", "live", "--version", "1",
                "--exe", "game.exe", "--key", key, "--id", PRIMARY_ID, build, check=True)


def test_a_wrong_content_blob_of_the_right_size_is_refused(publish, two_releases):
    site, build = two_releases
    blob = site / "files" / sha(b"game")
    blob.write_bytes(b"GAME")   # same size, other bytes
    (build / "more.pak").write_bytes(b"more")
    before = snapshot(site)
    out = publish.release(site, build, "3.0", check=False)
    assert out.returncode == 1
    assert (f'blob {sha(b"game")} of "game.exe" has the wrong content (SHA-256 {sha(b"GAME")}); '
            "nothing was published") in out.stderr
    assert snapshot(site) == before


# --- the upload commands of docs/PUBLISHING.md -------------------------------

def upload_block():
    text = (ROOT / "docs" / "PUBLISHING.md").read_text()
    start = text.index("```sh\n# upload SITE to REMOTE")
    block = text[start + len("```sh\n"):text.index("```", start + 5)]
    # The documented values of SITE and REMOTE give way to the test's.
    return "\n".join(l for l in block.splitlines() if not l.startswith(("SITE=", "REMOTE=")))


def test_the_documented_upload_goes_blobs_history_manifests_then_deletes(publish, two_releases,
                                                                       tmp_path):
    """A local folder stands in for the bucket (tests/objectstore runs the block
    against an S3-compatible server): the commands, their filters and their order."""
    if not shutil.which("rclone"):
        pytest.skip("rclone not installed (scripts/setup-deps.sh installs it)")
    site, _ = two_releases
    bucket = tmp_path / "bucket"
    env = dict(os.environ, SITE=str(site), REMOTE=str(bucket), RCLONE_CONFIG="/dev/null")

    def upload(dry_run):
        run_env = dict(env, RCLONE_DRY_RUN="true" if dry_run else "false", RCLONE_VERBOSE="1")
        proc = subprocess.run(["bash", "-euc", upload_block()], env=run_env, capture_output=True,
                              text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        return proc.stderr

    log = upload(dry_run=True)
    assert not bucket.exists() or not any(bucket.rglob("*"))
    assert "Skipped copy as --dry-run is set" in log

    log = upload(dry_run=False)
    assert snapshot(bucket).keys() == snapshot(site).keys()
    for rel in snapshot(site):
        assert (bucket / rel).read_bytes() == (site / rel).read_bytes()
    copied = [l.split("INFO  : ", 1)[1].split(":")[0] for l in log.splitlines() if "Copied (new)" in l]
    # Names are relative to each command's source: a digest (files/), "live/N.json"
    # (history/), then "manifest.json" and "manifest.sig" (the site itself).
    kinds = ["blob" if len(c) == 64 else "history" if c.startswith("live/") else "manifest"
             for c in copied]
    order = [k for i, k in enumerate(kinds) if i == 0 or kinds[i - 1] != k]
    assert order == ["blob", "history", "manifest"], copied

    # A pruned blob is deleted remotely by the last command, after the manifests.
    publish.run("prune", "--site", site, "--keep", "1", check=True)
    log = upload(dry_run=False)
    assert set(os.listdir(bucket / "files")) == set(os.listdir(site / "files"))
    assert "Deleted" in log
