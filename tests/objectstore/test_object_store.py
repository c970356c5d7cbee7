"""The upload block of docs/PUBLISHING.md (section 11), as written there,
against a real S3-compatible server: a published site goes up with the
headers the document promises, the launcher installs from the bucket and
updates from it by delta, and a site folder whose files got new modification
times (copied or restored elsewhere) uploads again without losing a header."""

import os
import random
import re
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path

import harness
from conftest import rclone_env

ROOT = Path(__file__).resolve().parents[2]
BLOB_CACHE = "public, max-age=31536000, immutable, no-transform"
MANIFEST_CACHE = "no-cache, no-transform"
HISTORY_CACHE = "no-cache"
CHUNK_MIN = 100000


def upload_block():
    """The block exactly as documented, its SITE and REMOTE lines included."""
    text = (ROOT / "docs" / "PUBLISHING.md").read_text()
    start = text.index("```sh\n# upload SITE to REMOTE")
    block = text[start + len("```sh\n"):text.index("```", start + 5)]
    assert "\nSITE=site\n" in block and "\nREMOTE=store:mygame-updates/patch\n" in block, block
    return block


def upload(store, folder):
    """Runs the block in `folder`, whose `site` is the site folder."""
    proc = subprocess.run(["bash", "-euo", "pipefail", "-c", upload_block()], cwd=folder,
                          env=rclone_env(store), capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr


def head(url):
    """(status, headers) of a HEAD request."""
    request = urllib.request.Request(url, method="HEAD")
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers
    except urllib.error.HTTPError as e:
        return e.code, e.headers


def site_keys(site):
    return sorted(p.relative_to(site).as_posix() for p in site.rglob("*") if p.is_file())


def assert_served_as_documented(store, site):
    """Every file of the site is in the bucket with its documented headers."""
    keys = site_keys(site)
    assert any(k.startswith("files/") for k in keys) and "manifest.json" in keys
    for key in keys:
        status, headers = head(store.url("patch/" + key))
        assert status == 200, key
        assert int(headers["Content-Length"]) == (site / key).stat().st_size, key
        if key.startswith("files/"):
            expected = BLOB_CACHE
            # A CDN that compresses by type leaves this one alone.
            assert headers["Content-Type"] == "application/octet-stream", key
        elif key.startswith("history/"):
            expected = HISTORY_CACHE
        else:
            assert re.fullmatch(r"([a-z0-9_-]+/)?manifest\.(json|sig)", key), key
            expected = MANIFEST_CACHE
        assert headers["Cache-Control"] == expected, (key, dict(headers))


def content(name, size):
    """Repeatable bytes without a period, so content-defined chunks are of
    the usual sizes."""
    return random.Random(name).randbytes(size)


def test_the_documented_upload_serves_the_launcher_from_an_object_store(
        store, install, game, tmp_path):
    site = tmp_path / "site"
    big = content("big", 600000)
    v1 = {harness.GAME_EXE: game, "data/big.pak": big, "data/old.pak": b"old" * 100}
    harness.publish_with_tool(site, v1, "1.0", chunk_min=CHUNK_MIN)
    # A second channel: its manifests go up by the block's "/*/manifest.*".
    harness.publish_with_tool(site, {harness.GAME_EXE: game, "beta.txt": b"beta"}, "1.0",
                              channel="beta", chunk_min=CHUNK_MIN)
    upload(store, tmp_path)
    assert_served_as_documented(store, site)

    base = store.url("patch/")
    assert install.run("--no-launch", base_url=base) == 0
    assert install.result()["message"] == "updated to 1.0"
    assert {rel: install.read(rel) for rel in install.game_files()} == v1

    # The site folder as a studio's next machine has it: same files, new
    # modification times. A blob must not look changed, an unchanged
    # manifest must keep its headers.
    later = time.time() + 3600
    for path in site.rglob("*"):
        os.utime(path, (later, later))
    upload(store, tmp_path)
    assert_served_as_documented(store, site)

    # The next release changes a few bytes in two places of the big file and
    # drops one.
    changed = bytearray(big)
    changed[100000:100100] = b"x" * 100
    changed[500000:500100] = b"y" * 100
    v2 = {harness.GAME_EXE: game, "data/big.pak": bytes(changed), "data/new.pak": b"new"}
    harness.publish_with_tool(site, v2, "2.0", chunk_min=CHUNK_MIN)
    upload(store, tmp_path)
    assert_served_as_documented(store, site)

    assert install.run("--no-launch", base_url=base) == 0
    assert install.result()["message"] == "updated to 2.0"
    assert {rel: install.read(rel) for rel in install.game_files()} == v2
    # Only the chunks around the change came: Range requests on the bucket.
    fetched = [m for m in install.log_messages() if re.match(r"delta \w+: fetching \d+ of", m)]
    assert len(fetched) == 1, install.log_messages()
    part, whole = map(int, re.search(r"fetching (\d+) of (\d+) bytes", fetched[0]).groups())
    assert whole == len(big) and 0 < part < whole // 4, fetched
    # The bucket answers a request for both ranges with one wide range: the
    # launcher asks one range per request instead.
    assert any("several ranges in one request failed (the server answered several ranges "
               "with a single range)" in m for m in install.log_messages()), install.log_messages()

    # Pruned blobs go from the bucket too, after the manifests; the
    # installed release is still served whole.
    old_blob = "patch/files/" + harness.sha256(big)
    assert head(store.url(old_blob))[0] == 200
    tool = ROOT / "build" / "linux" / "bin" / "zrk-publish"
    subprocess.run([str(tool), "prune", "--site", str(site), "--keep", "1"], check=True,
                   capture_output=True, timeout=120)
    upload(store, tmp_path)
    assert head(store.url(old_blob))[0] == 404
    assert_served_as_documented(store, site)
    assert install.run("--no-launch", base_url=base) == 0
    assert install.result()["message"] == "up to date 2.0"
