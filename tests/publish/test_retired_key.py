"""After a key rotation the history keeps entries that the retired key
signed: the removal window ends there instead of refusing every release,
and a damaged signature by a key still trusted stays an error."""
import pytest

from conftest import BACKUP_ID, KEYS, TRUSTED, make_build, read_manifest


@pytest.fixture
def rotated(publish, tmp_path):
    """live 1 signed by the old primary, 2 by the backup; a new primary and
    its trusted-keys file (new primary, same backup)."""
    site = tmp_path / "site"
    build = make_build(tmp_path / "build", {"game.exe": b"game", "old.pak": b"old"})
    publish.release(site, build, "1.0", "--keys", TRUSTED)
    (build / "old.pak").unlink()
    (build / "mid.pak").write_bytes(b"mid")
    publish.run("release", "--site", site, "--channel", "live", "--version", "1.1", "--exe",
                "game.exe", "--key", KEYS / "backup.key", "--id", BACKUP_ID, "--keys", TRUSTED,
                build, check=True)
    new_keys = tmp_path / "new"
    publish.run("keygen", "--name", "primary", "--out", new_keys, check=True)
    trusted = tmp_path / "new_trusted.txt"
    trusted.write_text((new_keys / "primary.pub").read_text() +
                       [line for line in TRUSTED.read_text().splitlines(True)
                        if line.startswith("backup ")][0])
    return site, build, new_keys, trusted


def release_with_new_primary(publish, site, build, new_keys, trusted, check=True):
    return publish.run("release", "--site", site, "--channel", "live", "--version", "1.2",
                       "--exe", "game.exe", "--key", new_keys / "primary.key", "--keys", trusted,
                       build, check=check)


def test_the_removal_window_ends_at_the_retired_keys_entries(publish, rotated):
    site, build, new_keys, trusted = rotated
    (build / "mid.pak").unlink()
    out = release_with_new_primary(publish, site, build, new_keys, trusted)
    assert ("history entry 1 of channel live is signed with a key that the trusted keys no "
            "longer hold; the removal window ends there") in out.stderr
    m = read_manifest(site)
    assert m["serial"] == 3
    # Only what the backup-signed release had: a launcher that takes this one came with
    # that release, which already removed what the retired key's release had.
    assert m["remove"] == ["mid.pak"]
    publish.run("verify", "--site", site, "--channel", "live", "--keys", trusted, check=True)


def test_a_damaged_signature_by_a_trusted_key_still_refuses(publish, rotated):
    site, build, new_keys, trusted = rotated
    # Serial 3 by the new primary, then its history entry damaged.
    release_with_new_primary(publish, site, build, new_keys, trusted)
    (build / "more.pak").write_bytes(b"more")
    sig = site / "history" / "live" / "2.sig"
    data = bytearray(sig.read_bytes())
    data[-1] ^= 1
    sig.write_bytes(bytes(data))
    out = publish.run("release", "--site", site, "--channel", "live", "--version", "1.3",
                      "--exe", "game.exe", "--key", new_keys / "primary.key", "--keys", trusted,
                      build, check=False)
    assert out.returncode == 1
    assert "history entry 2 of channel \"live\" does not verify" in out.stderr
