"""zrk-publish: keys, signing, releases and the check of a published channel.

"Accepted by the launcher" is checked with check-signature and verify, which
run the launcher's own signature check, JSON reader and manifest rules.
"""
import fcntl
import hashlib
import os
import re
import stat
import subprocess

import pytest

from conftest import (BACKUP_ID, KEYS, PRIMARY_ID, ROOT, TRUSTED, make_build, read_manifest,
                      snapshot)

BIG = os.urandom(3 * 1024 * 1024 + 17)


def sha(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture
def game(tmp_path):
    files = {
        "game.exe": b"#!/bin/sh\necho started\n",
        "data/a.pak": b"alpha",
        "data/big.pak": BIG,
        "readme.txt": b"read me",
    }
    return make_build(tmp_path / "build", files), files


def test_release_is_accepted_by_the_launcher_checks(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    out = publish.release(site, build, "1.0", "--arg", "--fullscreen", "--arg", "two words",
                          "--notes", "first \"quoted\" release", "--min-free-disk", "1000")
    assert "serial 1" in out.stdout

    m = read_manifest(site)
    assert (m["format"], m["product"], m["channel"], m["version"], m["serial"]) == (1, "ZRK", "live", "1.0", 1)
    assert m["exe"] == "game.exe"
    assert m["args"] == ["--fullscreen", "two words"]
    assert m["notes"] == "first \"quoted\" release"
    assert m["min_free_disk"] == 1000
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", m["published"])
    assert [f["path"] for f in m["files"]] == sorted(files)
    for f in m["files"]:
        assert (f["size"], f["sha256"]) == (len(files[f["path"]]), sha(files[f["path"]]))
        assert (site / "files" / f["sha256"]).read_bytes() == files[f["path"]]
    assert m["total_size"] == sum(len(d) for d in files.values())
    assert "remove" not in m

    checked = publish.run("check-signature", "--keys", TRUSTED, site / "manifest.json", check=True)
    assert checked.stdout.strip() == "primary"
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)


def test_unchanged_build_publishes_nothing(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    before = snapshot(site)
    out = publish.release(site, build, "1.0")
    assert "nothing to publish" in out.stdout
    assert snapshot(site) == before


def test_second_release_raises_serial_removes_and_uploads_only_changes(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    blobs_before = snapshot(site / "files")

    (build / "data" / "a.pak").write_bytes(b"alpha, patched")
    (build / "readme.txt").unlink()
    (build / "extra.dat").write_bytes(b"new file")
    out = publish.release(site, build, "1.1")
    assert "added 2 blobs to the site folder" in out.stdout

    m = read_manifest(site)
    assert m["serial"] == 2
    assert m["remove"] == ["readme.txt"]
    blobs_after = snapshot(site / "files")
    # Old blobs stay untouched (other releases and channels share them); only the two new ones appear.
    assert {k: v for k, v in blobs_after.items() if k in blobs_before} == blobs_before
    assert set(blobs_after) - set(blobs_before) == {sha(b"alpha, patched"), sha(b"new file")}
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)

    # A player may skip release 2: release 3 still removes what 2 removed.
    (build / "extra.dat").unlink()
    publish.release(site, build, "1.2")
    m = read_manifest(site)
    assert m["serial"] == 3
    assert m["remove"] == ["extra.dat", "readme.txt"]


def test_no_remove_keeps_old_files_out_of_the_remove_list(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    (build / "readme.txt").unlink()
    publish.release(site, build, "1.1", "--no-remove")
    m = read_manifest(site)
    assert m["serial"] == 2
    assert "remove" not in m


def test_a_file_returning_is_not_removed(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    (build / "readme.txt").unlink()
    publish.release(site, build, "1.1")
    (build / "README.TXT").write_bytes(b"back, in capitals")
    publish.release(site, build, "1.2")
    m = read_manifest(site)
    assert "README.TXT" in [f["path"] for f in m["files"]]
    assert "remove" not in m  # same file for the launcher: case is ignored
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)


@pytest.mark.parametrize("bad_path, rule", [
    ("Saved/profile.ini", "user data folder 'Saved' is never managed"),
    ("con.txt", "reserved device name"),
    ("ZRKLauncher.exe", "the launcher is not managed as a game file"),
    ("data/name ", "component ends with a space or dot"),
    ("what?.txt", "invalid character"),
])
def test_refused_path_stops_before_anything_is_written(publish, game, tmp_path, bad_path, rule):
    build, _ = game
    site = tmp_path / "site"
    make_build(build, {bad_path: b"x"})
    out = publish.release(site, build, "1.0", check=False)
    assert out.stderr.strip() == f'zrk-publish release: rejected path "{bad_path}": {rule}'
    assert not site.exists()


@pytest.mark.parametrize("files, message", [
    ({"game.exe": b"g", "Data/a.pak": b"1", "data/A.PAK": b"2"}, 'duplicate path "data/A.PAK"'),
    ({"other.exe": b"o"}, "the start program is not part of the manifest"),
])
def test_release_the_launcher_would_refuse_writes_nothing(publish, tmp_path, files, message):
    build = make_build(tmp_path / "build", files)
    site = tmp_path / "site"
    out = publish.release(site, build, "1.0", check=False)
    assert out.stderr.strip() == f"zrk-publish release: the launcher would refuse this release: {message}"
    assert not site.exists()


def test_dry_run_reports_and_writes_nothing(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    before = snapshot(site)
    (build / "data" / "a.pak").write_bytes(b"changed")
    (build / "readme.txt").unlink()
    (build / "new.bin").write_bytes(b"0123456789")
    out = publish.release(site, build, "1.1", "--dry-run")
    assert snapshot(site) == before
    lines = out.stdout.splitlines()
    assert "  add     new.bin" in lines
    assert "  change  data/a.pak" in lines
    assert "  remove  readme.txt" in lines
    assert "would add 2 blobs to the site folder (17 bytes)" in out.stdout


def test_channels_have_their_folder_and_share_blobs(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    blobs = snapshot(site / "files")
    out = publish.release(site, build, "1.0", channel="beta")
    assert "added 0 blobs to the site folder" in out.stdout
    assert snapshot(site / "files") == blobs
    assert read_manifest(site, "beta")["channel"] == "beta"
    assert read_manifest(site, "beta")["serial"] == 1
    publish.run("verify", "--site", site, "--channel", "beta", "--keys", TRUSTED, check=True)


def test_launcher_entry_is_published_as_a_blob(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    launcher = tmp_path / "ZRKLauncher.exe"
    data = b"MZ new launcher ZRKLAUNCHER-VERSION:1.0.1;"
    launcher.write_bytes(data)
    publish.release(site, build, "1.0", "--launcher", launcher, "--launcher-version", "1.0.1")
    entry = read_manifest(site)["launcher"]
    assert entry == {"version": "1.0.1", "sha256": sha(data), "size": len(data)}
    assert (site / "files" / entry["sha256"]).read_bytes() == data
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)


MIB = 1024 * 1024


@pytest.mark.parametrize("content, given, version", [
    (b"MZ ZRKLAUNCHER-VERSION:1.1.0; rest", None, "1.1.0"),
    (b"MZ ZRKLAUNCHER-VERSION:1.1.0; rest", "1.1.0", "1.1.0"),
    (b"MZ ZRKLAUNCHER-VERSION:1.1; rest", "1.1.0", "1.1.0"),  # the same version
    # Found across the blocks it is read in, and the same marker twice is one.
    (b"x" * (MIB - 7) + b"ZRKLAUNCHER-VERSION:2.0.0.4;" + b"y" * 10, None, "2.0.0.4"),
    (b"ZRKLAUNCHER-VERSION:3;ZRKLAUNCHER-VERSION:x; ZRKLAUNCHER-VERSION:3;", None, "3"),
], ids=["alone", "given", "same version", "across blocks", "repeated"])
def test_the_launcher_version_is_the_one_the_file_carries(publish, game, tmp_path, content, given,
                                                          version):
    build, _ = game
    launcher = tmp_path / "ZRKLauncher.exe"
    launcher.write_bytes(content)
    extra = ["--launcher-version", given] if given else []
    publish.release(tmp_path / "site", build, "1.0", "--launcher", launcher, *extra)
    assert read_manifest(tmp_path / "site")["launcher"]["version"] == version


def test_the_built_launcher_carries_its_version(publish, game, tmp_path):
    launcher = ROOT / "build" / "linux" / "bin" / "ZRKLauncher"
    if not launcher.exists():
        pytest.skip("the linux preset's launcher is not built")
    version = subprocess.run([launcher, "--version"], capture_output=True, text=True,
                             timeout=60).stdout.splitlines()[0].split()[-1]
    build, _ = game
    publish.release(tmp_path / "site", build, "1.0", "--launcher", launcher)
    assert read_manifest(tmp_path / "site")["launcher"]["version"] == version


@pytest.mark.parametrize("content, given, message", [
    (b"MZ ZRKLAUNCHER-VERSION:1.0.0; rest", "1.1.0",
     '--launcher-version 1.1.0 does not match the version the launcher "{path}" carries (1.0.0); '
     "build the launcher with -DZRK_LAUNCHER_VERSION=1.1.0, or leave out --launcher-version to "
     "publish it as 1.0.0"),
    (b"MZ a game, not a launcher", "1.1.0",
     'the launcher "{path}" carries no launcher version (no ZRKLAUNCHER-VERSION: marker): '
     "is it a launcher build?"),
    (b"ZRKLAUNCHER-VERSION:1.0; ZRKLAUNCHER-VERSION:1.2;", None,
     'the launcher "{path}" carries two launcher versions (1.0 and 1.2)'),
])
def test_a_launcher_of_another_or_no_version_is_refused(publish, game, tmp_path, content, given,
                                                        message):
    build, _ = game
    launcher = tmp_path / "ZRKLauncher.exe"
    launcher.write_bytes(content)
    extra = ["--launcher-version", given] if given else []
    out = publish.release(tmp_path / "site", build, "1.0", "--launcher", launcher, *extra,
                          check=False)
    assert (out.returncode, out.stderr.strip()) == (
        1, "zrk-publish release: " + message.format(path=launcher))
    assert not (tmp_path / "site").exists()

    alone = publish.release(tmp_path / "site", build, "1.0", "--launcher-version", "1.1.0",
                            check=False)
    assert (alone.returncode, alone.stderr.strip()) == (
        2, "zrk-publish release: --launcher-version goes with --launcher")


def test_verify_finds_missing_and_damaged_blobs(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    (site / "files" / sha(files["data/a.pak"])).unlink()
    damaged = site / "files" / sha(files["data/big.pak"])
    data = bytearray(damaged.read_bytes())
    data[12345] ^= 1
    damaged.write_bytes(bytes(data))
    out = publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=False)
    problems = [line for line in out.stderr.splitlines() if "blob" in line]
    assert len(problems) == 2
    assert any("data/a.pak" in p and "is missing" in p for p in problems)
    assert any("data/big.pak" in p and "wrong content" in p for p in problems)


def test_verify_refuses_a_tampered_manifest(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    text = (site / "manifest.json").read_bytes()
    (site / "manifest.json").write_bytes(text.replace(b'"serial": 1', b'"serial": 9'))
    for args in (["verify", "--site", site, "--channel", "live", "--keys", TRUSTED],
                 ["check-signature", "--keys", TRUSTED, site / "manifest.json"]):
        out = publish.run(*args, check=False)
        assert "signature does not match the manifest" in out.stderr


def test_previous_manifest_must_verify(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0", key="backup")
    before = snapshot(site)
    # Checked against the primary key alone, the backup's signature is unknown.
    out = publish.release(site, build, "1.1", check=False)
    assert "manifest is signed with an unknown key" in out.stderr
    assert snapshot(site) == before
    # With the trusted-keys file both keys count, and the serial goes on.
    publish.release(site, build, "1.1", "--keys", TRUSTED)
    assert read_manifest(site)["serial"] == 2


def test_keygen_makes_its_folders_for_the_user_alone(publish, tmp_path):
    (tmp_path / "shared").mkdir(mode=0o755)
    os.chmod(tmp_path / "shared", 0o755)
    keys = tmp_path / "shared" / "keys" / "studio"
    publish.run("keygen", "--name", "primary", "--out", keys, check=True)
    modes = {p: stat.S_IMODE(p.stat().st_mode) for p in (keys.parent.parent, keys.parent, keys)}
    assert modes == {keys.parent.parent: 0o755, keys.parent: 0o700, keys: 0o700}


def test_keygen_sign_and_check_signature(publish, tmp_path):
    keys = tmp_path / "keys"
    for name in ("primary", "backup"):
        out = publish.run("keygen", "--name", name, "--out", keys, check=True)
        key_file = keys / f"{name}.key"
        assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
        assert key_file.read_text().startswith("-----BEGIN PRIVATE KEY-----")
        assert "PRIVATE" not in out.stdout + out.stderr
    lines = [(keys / f"{n}.pub").read_text() for n in ("primary", "backup")]
    ids = []
    for name, line in zip(("primary", "backup"), lines):
        match = re.fullmatch(name + r" ([0-9a-f]{16}) ([0-9a-f]{128})\n", line)
        assert match, line
        ids.append(match.group(1))
    assert ids[0] != ids[1]
    trusted = tmp_path / "trusted.txt"
    trusted.write_text("# my keys\n" + "".join(lines))

    manifest = tmp_path / "m" / "manifest.json"
    manifest.parent.mkdir()
    manifest.write_bytes(b'{"any": "bytes"}')
    # The key file may come from the environment instead of an option.
    publish.run("sign", "--id", ids[1], manifest, env={"ZRK_SIGNING_KEY_FILE": str(keys / "backup.key")},
                check=True)
    assert (manifest.parent / "manifest.sig").stat().st_size == 80
    out = publish.run("check-signature", "--keys", trusted, manifest, check=True)
    assert out.stdout.strip() == "backup"
    # The launcher's test keys do not know these keys.
    out = publish.run("check-signature", "--keys", TRUSTED, manifest, check=False)
    assert out.stderr.strip() == "zrk-publish check-signature: manifest is signed with an unknown key"

    # The .pub beside the key names its identifier; another one is refused.
    wrong = publish.run("sign", "--key", keys / "backup.key", "--id", ids[0], manifest, check=False)
    assert f"--id {ids[0]} does not match" in wrong.stderr
    assert publish.run("check-signature", "--keys", trusted, manifest).stdout.strip() == "backup"

    again = publish.run("keygen", "--name", "primary", "--out", keys, check=False)
    assert "already exists" in again.stderr
    assert (keys / "primary.pub").read_text() == lines[0]


@pytest.mark.parametrize("args, message", [
    (["sign", "--id", PRIMARY_ID, "m.json"], "no signing key"),
    (["sign", "--key", KEYS / "primary.key", "--id", "xyz", "m.json"], "16 hex digits"),
    (["keygen", "--name", "third", "--out", "k"], "primary or backup"),
    (["release", "--site", "s", "--channel", "Live", "--version", "1", "--exe", "g", "b"],
     "invalid channel name"),
    (["check-signature", "--keys", KEYS / "primary.key", "m.json"], "expected the primary key"),
    (["verify", "--site", "s", "--channel", "live", "--bogus", "1"], "unknown option --bogus"),
])
def test_errors_are_one_line_and_non_zero(publish, tmp_path, args, message):
    out = publish.run(*args, check=False)
    assert out.stderr.count("\n") == 1
    assert message in out.stderr


COMMANDS = ["keygen", "sign", "check-signature", "release", "verify", "history", "promote",
            "rollback", "refresh", "prune"]


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_has_help(publish, command):
    out = publish.run(command, "--help", check=True)
    assert out.stdout.startswith(f"usage: zrk-publish {command}")


def test_the_overview_lists_every_command(publish):
    listed = [line.split()[0] for line in publish.run("--help", check=True).stdout.splitlines()
              if line.startswith("  ")]
    assert listed == COMMANDS


def test_signature_that_the_trusted_keys_refuse_is_not_published(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    # The backup key's file under the primary's identifier: signed, but no launcher would accept it.
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1.0",
                      "--exe", "game.exe", "--key", KEYS / "backup.key", "--id", PRIMARY_ID,
                      "--keys", TRUSTED, build, check=False)
    assert "the new signature does not verify with the trusted keys: signature does not match the manifest" in out.stderr
    assert not site.exists()


@pytest.mark.parametrize("changed", [False, True])
def test_release_waits_for_another_and_refuses_a_channel_changed_meanwhile(
        publish, game, tmp_path, changed):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    (build / "new.bin").write_bytes(b"new")
    # This test stands in for the other release: it holds the site's lock
    # and, in one case, publishes a manifest of its own while holding it.
    site_fd = os.open(site, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(site_fd, fcntl.LOCK_EX)
        proc = subprocess.Popen(
            [publish.path, "release", "--site", site, "--channel", "live", "--version", "1.1",
             "--exe", "game.exe", "--key", KEYS / "primary.key", "--id", PRIMARY_ID, build],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        waiting = proc.stderr.readline()
        assert "waiting for another release of" in waiting
        other = (site / "manifest.json").read_bytes() + b" "
        if changed:
            (site / "manifest.json").write_bytes(other)
        fcntl.flock(site_fd, fcntl.LOCK_UN)
        out, err = proc.communicate(timeout=60)
    finally:
        os.close(site_fd)
    if changed:
        assert proc.returncode != 0
        assert "channel live changed on the site while this release was prepared" in err
        assert (site / "manifest.json").read_bytes() == other
    else:
        assert proc.returncode == 0, err
        assert read_manifest(site)["serial"] == 2


def test_product_is_written_verified_and_kept_for_the_channel(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0", "--product", "Sky Forge")
    assert read_manifest(site)["product"] == "Sky Forge"
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)

    (build / "data" / "a.pak").write_bytes(b"alpha 2")
    before = snapshot(site)
    # Forgetting --product would publish for another game: every launcher of
    # this one would refuse the channel's next release.
    refused = publish.release(site, build, "1.1", check=False)
    assert 'is for product "Sky Forge", not "ZRK": give --product "Sky Forge"' in refused.stderr
    assert snapshot(site) == before
    publish.release(site, build, "1.1", "--product", "Sky Forge")
    assert (read_manifest(site)["product"], read_manifest(site)["serial"]) == ("Sky Forge", 2)

    empty = publish.run("release", "--site", tmp_path / "other", "--channel", "live", "--version",
                        "1", "--exe", "game.exe", "--product", "", "--key",
                        KEYS / "primary.key", "--id", PRIMARY_ID, build, check=False)
    assert "--product must not be empty" in empty.stderr


def test_platform_is_written_kept_for_the_channel_and_verified(publish, game, tmp_path):
    build, files = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    assert "platform" not in read_manifest(site)  # no key: any launcher takes it

    (build / "data" / "a.pak").write_bytes(b"alpha 2")
    publish.release(site, build, "1.1", "--platform", "linux")
    assert read_manifest(site)["platform"] == "linux"
    verified = publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED,
                           "--json", check=True)
    assert '"platform": "linux"' in verified.stdout or '"platform":"linux"' in verified.stdout

    # Without --platform the channel keeps its platform; another one is refused.
    (build / "data" / "a.pak").write_bytes(b"alpha 3")
    publish.release(site, build, "1.2")
    assert (read_manifest(site)["platform"], read_manifest(site)["serial"]) == ("linux", 3)
    (build / "data" / "a.pak").write_bytes(b"alpha 4")
    before = snapshot(site)
    refused = publish.release(site, build, "1.3", "--platform", "windows", check=False)
    assert refused.returncode == 1
    assert 'channel "live" is for platform linux, not windows' in refused.stderr
    assert snapshot(site) == before

    bad = publish.release(tmp_path / "other", build, "1", "--platform", "Windows", check=False)
    assert bad.returncode == 2
    assert '--platform must be windows or linux, not "Windows"' in bad.stderr

    # The start program (a #! script) is no Windows program: verify says so.
    publish.release(site, build, "1.0", "--platform", "windows", channel="win")
    out = publish.run("verify", "--site", site, "--channel", "win", "--keys", TRUSTED, check=False)
    assert ('the start program "game.exe" is no Windows program, but the release is for '
            "platform windows") in out.stderr


def test_verify_refuses_an_unknown_platform(publish, game, tmp_path):
    build, _ = game
    site = tmp_path / "site"
    publish.release(site, build, "1.0")
    manifest = site / "manifest.json"
    text = manifest.read_bytes()
    manifest.write_bytes(text.replace(b'"product": "ZRK",', b'"product": "ZRK", "platform": "macos",'))
    publish.run("sign", "--key", KEYS / "primary.key", "--id", PRIMARY_ID, manifest, check=True)
    out = publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=False)
    assert 'unknown platform "macos"' in out.stderr
