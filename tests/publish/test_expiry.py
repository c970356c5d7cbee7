"""Expiring releases on the publishing side: --expires-in on release, promote
and rollback, refresh (the same release as the next serial with a new expiry,
manifest and signature only), and verify and history showing the expiry."""
import calendar
import hashlib
import json
import os
import time

import pytest

from conftest import KEYS, PRIMARY_ID, TRUSTED, make_build, read_manifest, snapshot

DAY = 86400


def signing(*extra):
    return ["--key", KEYS / "primary.key", "--id", PRIMARY_ID, *extra]


def expires_of(manifest):
    return calendar.timegm(time.strptime(manifest["expires"], "%Y-%m-%dT%H:%M:%SZ"))


def assert_expires_in(manifest, days, before, after):
    """The manifest's expiry is `days` days from a moment between before and after."""
    assert before + days * DAY <= expires_of(manifest) <= after + days * DAY


@pytest.fixture
def site_with_release(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "a.pak": b"a one", "gone.txt": b"x"})
    publish.release(site, build, "1.0")
    (build / "gone.txt").unlink()
    publish.release(site, build, "1.1")
    return site, build


def refresh(publish, site, *extra, days="30", check=True):
    return publish.run("refresh", "--site", site, "--channel", "live", "--expires-in", days,
                       *signing(*extra), check=check)


def test_release_writes_an_expiry_only_when_asked(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    publish.release(site, build, "1.0")
    assert "expires" not in read_manifest(site)
    (build / "game.exe").write_bytes(b"game 2")
    before = int(time.time())
    publish.release(site, build, "2.0", "--expires-in", "30")
    assert_expires_in(read_manifest(site), 30, before, int(time.time()))
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)


@pytest.mark.parametrize("value", ["0", "3651", "-1", "ten", ""])
def test_expires_in_must_be_a_sensible_number_of_days(publish, tmp_path, value):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    out = publish.release(site, build, "1.0", "--expires-in", value, check=False)
    assert out.returncode == 2
    assert "--expires-in must be a number of days from 1 to 3650" in out.stderr
    assert not site.exists() or not (site / "manifest.json").exists()


def test_promote_and_rollback_write_their_own_expiry_and_never_carry_one(publish, tmp_path):
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game"})
    publish.release(site, build, "1.0", "--expires-in", "5")
    (build / "game.exe").write_bytes(b"game 2")
    publish.release(site, build, "2.0")

    # Serial 1 expired long ago in a real site's life: its rollback gets no expiry unless asked.
    publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "1", *signing(),
                check=True)
    assert read_manifest(site)["version"] == "1.0"
    assert "expires" not in read_manifest(site)

    before = int(time.time())
    publish.run("promote", "--site", site, "--from", "live", "--to", "beta", "--expires-in", "9",
                *signing(), check=True)
    assert_expires_in(read_manifest(site, "beta"), 9, before, int(time.time()))
    publish.run("rollback", "--site", site, "--channel", "live", "--to-serial", "2",
                "--expires-in", "12", *signing(), check=True)
    assert_expires_in(read_manifest(site), 12, before, int(time.time()))


def test_refresh_publishes_the_same_release_as_the_next_serial(publish, site_with_release):
    site, _ = site_with_release
    old = read_manifest(site)
    blobs_before = snapshot(site / "files")
    before = int(time.time())
    out = refresh(publish, site, "--json")
    report = json.loads(out.stdout)
    assert report["ok"] is True and report["published"] is True
    assert (report["serial"], report["from_serial"], report["blobs_added"]) == (3, 2, 0)

    new = read_manifest(site)
    assert_expires_in(new, 30, before, int(time.time()))
    assert report["expires"] == new["expires"]
    assert new["serial"] == 3
    for key in ("version", "exe", "files", "remove", "min_free_disk", "total_size"):
        assert new[key] == old[key], key
    assert new["remove"] == ["gone.txt"]
    # Manifest and signature only; the history keeps the new entry like any other.
    assert snapshot(site / "files") == blobs_before
    assert (site / "history" / "live" / "3.json").read_bytes() == (site / "manifest.json").read_bytes()
    publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED, check=True)

    # Refreshing again moves on again, although nothing but the expiry changes.
    refresh(publish, site, days="60")
    assert read_manifest(site)["serial"] == 4


def test_refresh_dry_run_writes_nothing(publish, site_with_release):
    site, _ = site_with_release
    before = snapshot(site)
    out = refresh(publish, site, "--dry-run")
    assert "would publish channel live version 1.1 serial 3" in out.stdout
    assert snapshot(site) == before


def test_refresh_refuses_what_release_would(publish, site_with_release, tmp_path):
    site, _ = site_with_release
    # A blob the release needs is gone from the site.
    os.unlink(site / "files" / hashlib.sha256(b"a one").hexdigest())
    gone = refresh(publish, site, check=False)
    assert gone.returncode == 1
    assert '"a.pak" is missing' in gone.stderr
    assert read_manifest(site)["serial"] == 2

    empty = refresh(publish, tmp_path / "empty", check=False)
    assert empty.returncode == 1
    assert 'channel "live" has no published manifest to refresh' in empty.stderr

    usage = publish.run("refresh", "--site", site, "--channel", "live", *signing(), check=False)
    assert usage.returncode == 2
    assert "--expires-in" in usage.stderr


def test_verify_and_history_show_the_expiry(publish, site_with_release):
    site, _ = site_with_release
    refresh(publish, site, days="7")
    expires = read_manifest(site)["expires"]
    verify = publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED,
                         check=True)
    assert f"expires {expires}" in verify.stdout
    lines = publish.run("history", "--site", site, check=True).stdout.splitlines()
    assert lines[1].endswith(": 2 files, 9 bytes, released from a build")
    assert lines[2].endswith(
        f": 2 files, 9 bytes, refreshed from serial 2, expires {expires} (current)")
    entries = json.loads(publish.run("history", "--site", site, "--json", check=True).stdout)
    assert [e.get("expires") for e in entries["channels"][0]["entries"]] == [None, None, expires]
    assert entries["channels"][0]["entries"][2]["origin"] == {
        "kind": "refresh", "serial": 2, "text": "refreshed from serial 2"}


def test_verify_reports_a_channel_past_its_expiry(publish, site_with_release):
    site, _ = site_with_release
    doc = read_manifest(site)
    doc["serial"] = 3
    doc["expires"] = "2020-01-31T00:00:00Z"
    (site / "manifest.json").write_text(json.dumps(doc))
    publish.run("sign", *signing(), site / "manifest.json", check=True)
    out = publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED,
                      check=False)
    assert out.returncode == 1
    assert "the manifest expired at 2020-01-31T00:00:00Z" in out.stderr
