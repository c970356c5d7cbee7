"""Delta updates: a file with a chunk index is assembled from the installed
file at the same path and Range requests for what changed; every way it cannot
be done ends in the plain download of that file and a successful run. A file
moved or renamed is assembled from the installed file it came from."""

import json
import os
import random

import pytest

import harness

SIZE = 768 * 1024       # about 330 chunks of 2 KiB on average
CHUNK_MIN = 64 * 1024   # --chunk-min: the big file gets an index, the game does not
MAX_CHUNK = 16 * 1024   # the publisher's maximum chunk length for such a file
INDEX_HEADER = 49       # the chunk index's fixed header, all a delta counts at first
BIG = "data/big.pak"


def random_bytes(seed, size):
    return random.Random(seed).randbytes(size)


def publish(server, game, big, version, extra=None):
    files = {harness.GAME_EXE: game, BIG: big}
    files.update(extra or {})
    return harness.publish_with_tool(server.root, files, version, chunk_min=CHUNK_MIN)


def entry_of(manifest, path):
    return next(f for f in manifest["files"] if f["path"] == path)


def blob_requests(server, sha):
    return server.requests("/files/" + sha)


def fetched_ranges(server, sha, size=None):
    """(first, end) of every range asked for on the blob (of size bytes, for a
    range to its end), a request of several ranges giving each; fails on a
    request without one."""
    out = []
    for entry in blob_requests(server, sha):
        value = entry["headers"].get("Range")
        assert value is not None, "whole download of %s" % sha[:12]
        for item in value[len("bytes="):].split(","):
            first, _, last = item.partition("-")
            out.append((int(first), int(last) + 1 if last else size))
    return out


def installed(install, rel):
    with open(install.path(rel), "rb") as f:
        return f.read()


@pytest.fixture
def v1(test_server, install, game):
    """Release 1.0 installed; returns its big file's content."""
    old = random_bytes(1, SIZE)
    publish(test_server, game, old, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == old
    test_server.reset_log()
    return old


def update_and_check(test_server, install, new):
    """Runs the update; returns the fetched ranges of the new big file."""
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == new
    assert install.result()["code"] == 0
    assert install.staging_entries() == []
    return fetched_ranges(test_server, harness.sha256(new))


@pytest.mark.parametrize("change", ["scattered", "insertion"])
def test_update_fetches_only_around_the_changes(test_server, install, game, v1, change):
    new = bytearray(v1)
    if change == "scattered":
        spots = [(40_000, 100), (300_000, 4096), (700_000, 1)]
        for at, length in spots:
            new[at:at + length] = random_bytes(at, length)
    else:
        spots = [(SIZE // 2, 20_000)]
        new[SIZE // 2:SIZE // 2] = random_bytes(2, 20_000)
    new = bytes(new)
    manifest = publish(test_server, game, new, "2.0")

    ranges = update_and_check(test_server, install, new)
    # The test server answers several ranges as multipart: one request.
    assert len(blob_requests(test_server, harness.sha256(new))) == 1
    # Every changed byte was fetched, and every range lies around a change.
    for at, length in spots:
        assert any(a <= at and at + length <= e for a, e in ranges), (at, ranges)
    for a, e in ranges:
        assert any(a - 2 * MAX_CHUNK <= at and at + length <= e + 2 * MAX_CHUNK
                   for at, length in spots), (a, e)
    fetched = sum(e - a for a, e in ranges)
    changed = sum(length for _, length in spots)
    assert fetched <= changed + len(spots) * 2 * MAX_CHUNK
    assert fetched < len(new) // 3
    # Of the index only parts were fetched, by Range; the game itself has
    # none and came whole.
    index = entry_of(manifest, BIG)["chunks"]
    index_ranges = fetched_ranges(test_server, index["sha256"], index["size"])
    assert index_ranges[0] == (0, INDEX_HEADER)
    assert sum(e - a for a, e in index_ranges) < index["size"]
    messages = install.log_messages()
    line = [m for m in messages if m.startswith("delta %s: fetching" % harness.sha256(new))]
    assert len(line) == 1 and line[0].endswith("reused from " + BIG), messages
    assert any(m.startswith("delta downloads saved ") for m in messages)
    # The progress counts what is fetched: it starts at the index's header,
    # far below the file.
    start = [m for m in messages if m.startswith("download progress starts at ")]
    assert len(start) == 1 and start[0].endswith(" bytes to fetch (1 files by delta)"), messages
    first_total = int(start[0].split()[4])
    assert first_total == INDEX_HEADER


def test_first_install_downloads_whole_without_the_index(test_server, install, game):
    big = random_bytes(3, SIZE)
    manifest = publish(test_server, game, big, "1.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == big
    requests = blob_requests(test_server, harness.sha256(big))
    assert len(requests) == 1 and "Range" not in requests[0]["headers"]
    assert blob_requests(test_server, entry_of(manifest, BIG)["chunks"]["sha256"]) == []


def test_new_path_has_no_seed(test_server, install, game, v1):
    # A file with an index at a path that is not installed yet comes whole.
    other = random_bytes(4, SIZE)
    manifest = publish(test_server, game, v1, "2.0", {"data/new.pak": other})
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, "data/new.pak") == other
    requests = blob_requests(test_server, harness.sha256(other))
    assert len(requests) == 1 and "Range" not in requests[0]["headers"]
    index = entry_of(manifest, "data/new.pak")["chunks"]["sha256"]
    assert blob_requests(test_server, index) == []


@pytest.mark.parametrize("damage", ["middle overwritten", "truncated", "empty", "unrelated"])
def test_damaged_seed_still_ends_with_the_right_file(test_server, install, game, v1, damage):
    seed = bytearray(v1)
    if damage == "middle overwritten":
        seed[200_000:400_000] = random_bytes(5, 200_000)
    elif damage == "truncated":
        seed = seed[:SIZE // 3]
    elif damage == "empty":
        seed = bytearray()
    else:
        seed = bytearray(random_bytes(6, SIZE))
    install.write(BIG, bytes(seed))
    new = bytearray(v1)
    new[500_000:500_010] = b"0123456789"
    new = bytes(new)
    publish(test_server, game, new, "2.0")
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == new
    assert install.staging_entries() == []


@pytest.mark.parametrize("fault", ["missing", "damaged on the server", "malformed"])
def test_index_fault_gives_the_whole_download(test_server, install, game, v1, fault):
    new = bytearray(v1)
    new[100:200] = bytes(100)
    new = bytes(new)
    manifest = publish(test_server, game, new, "2.0")
    index = entry_of(manifest, BIG)["chunks"]
    index_file = os.path.join(test_server.root, "files", index["sha256"])
    if fault == "missing":
        os.remove(index_file)
    elif fault == "damaged on the server":
        with open(index_file, "r+b") as f:
            f.seek(40)
            f.write(b"\xff" * 8)
    else:
        # A blob of the right digest that is no chunk index: the manifest
        # names it, re-signed.
        with open(index_file, "rb") as f:
            data = bytearray(f.read())
        data[0:8] = b"ZRKCHNK9"
        entry_of(manifest, BIG)["chunks"] = {"sha256": test_server.put_blob(bytes(data)),
                                            "size": len(data)}
        test_server.put_manifest("live", json.dumps(manifest).encode("utf-8"))

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == new
    requests = blob_requests(test_server, harness.sha256(new))
    assert len(requests) == 1 and "Range" not in requests[0]["headers"]
    messages = install.log_messages()
    assert any(m.startswith("delta %s: " % harness.sha256(new)) and
               m.endswith("downloading the whole file") for m in messages), messages
    if fault == "malformed":
        assert any("chunk index: " in m for m in messages), messages


def test_server_ignoring_range_gives_the_whole_download(test_server, install, game, v1):
    new = bytearray(v1)
    new[SIZE - 10:] = bytes(10)
    new = bytes(new)
    publish(test_server, game, new, "2.0")
    test_server.add_rule("/files/" + harness.sha256(new), ignore_range=True)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == new
    assert any("the server ignores byte ranges" in m for m in install.log_messages())


def test_wrong_range_is_fetched_again(test_server, install, game, v1):
    new = bytearray(v1)
    new[1000:1100] = bytes(100)
    new = bytes(new)
    publish(test_server, game, new, "2.0")
    test_server.add_rule("/files/" + harness.sha256(new), corrupt=True, count=1)
    ranges = update_and_check(test_server, install, new)
    assert len(ranges) == 2 and ranges[0] == ranges[1]
    assert any("does not match its index digest" in m for m in install.log_messages())


def test_killed_delta_is_completed_by_the_next_run(test_server, install, game, v1):
    # The kill lands inside the fetched range (written chunk by chunk); the
    # next run goes on from the ".part" and asks only for the rest of it.
    new = bytearray(v1)
    new[SIZE // 2:SIZE // 2 + 100_000] = random_bytes(7, 100_000)
    new = bytes(new)
    publish(test_server, game, new, "2.0")
    sha = harness.sha256(new)
    exit_at = SIZE // 2 + 50_000
    install.extra_env["ZRK_TEST_DELTA_EXIT_AT"] = str(exit_at)
    assert install.run("--no-launch", base_url=test_server.url) == 3
    part = install.state_path(os.path.join("dl", sha + ".part"))
    held = os.path.getsize(part)
    assert exit_at <= held < exit_at + MAX_CHUNK
    with open(part, "rb") as f:
        assert f.read() == new[:held]
    assert installed(install, BIG) == v1
    first = fetched_ranges(test_server, sha)
    assert len(first) == 1 and first[0][0] < exit_at < first[0][1]
    test_server.reset_log()

    del install.extra_env["ZRK_TEST_DELTA_EXIT_AT"]
    assert update_and_check(test_server, install, new) == [(held, first[0][1])]
    assert any(m.startswith("delta %s: resuming at %d " % (sha, held))
               for m in install.log_messages())


def test_the_space_needed_counts_the_chunk_index_as_well(test_server, install, game, v1):
    new = bytearray(v1)
    new[SIZE // 2:SIZE // 2 + 5000] = random_bytes(7, 5000)
    published = publish(test_server, game, bytes(new), "1.1")
    index_size = entry_of(published, BIG)["chunks"]["size"]

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == bytes(new)
    disk = [m for m in install.log_messages() if m.startswith("disk: ")]
    # The index is counted as if staged beside the file's own (a delta holds
    # what it fetches of it in memory).
    assert len(disk) == 1 and disk[0].endswith(" bytes free, %d needed" % (SIZE + index_size)), disk


def test_mirror_whose_ranges_are_always_wrong_serves_the_whole_file(test_server, install, game,
                                                                    v1):
    # Every 206 names another span: the delta hands over, the whole download
    # gives up its Range after repeated bad answers and starts once from 0.
    new = bytearray(v1)
    new[SIZE // 2:SIZE // 2 + 100] = bytes(100)
    new = bytes(new)
    publish(test_server, game, new, "2.0")
    sha = harness.sha256(new)
    test_server.add_rule("/files/" + sha, content_range="bytes 0-9/%d" % SIZE)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert installed(install, BIG) == new
    assert install.result()["code"] == 0
    requests = blob_requests(test_server, sha)
    assert "Range" in requests[0]["headers"] and "Range" not in requests[-1]["headers"]
    assert [r for r in requests if "Range" not in r["headers"]] == requests[-1:]
    assert any(m.startswith("the server's range answers for %s do not fit" % sha)
               for m in install.log_messages())


def test_moved_file_costs_about_its_index(test_server, install, game, v1):
    # 2.0 moves the big file to another folder with a few changes: it is put
    # together from the installed file, whose chunks the recorded release's
    # index gives (fetched by its digest: 1.0 came whole). 3.0 moves it again,
    # through the index kept since 2.0.
    with open(install.state_path("installed_manifest.json"), "rb") as f:
        seed_ref = entry_of(json.loads(f.read().decode("utf-8-sig")), BIG)["chunks"]
    moves = [("2.0", "data/moved/big.pak", [(30_000, 100), (400_000, 2000)]),
             ("3.0", "data/again.pak", [(600_000, 500)])]
    content = v1
    for version, path, spots in moves:
        new = bytearray(content)
        for at, length in spots:
            new[at:at + length] = random_bytes(at + length, length)
        new = bytes(new)
        manifest = harness.publish_with_tool(test_server.root, {harness.GAME_EXE: game, path: new},
                                             version, chunk_min=CHUNK_MIN)
        test_server.reset_log()
        assert install.run("--no-launch", base_url=test_server.url) == 0
        assert installed(install, path) == new
        assert not os.path.exists(install.path(BIG))
        assert install.staging_entries() == []
        fetched = sum(e - a for a, e in fetched_ranges(test_server, harness.sha256(new)))
        assert fetched <= sum(length for _, length in spots) + len(spots) * 2 * MAX_CHUNK
        seed_index = blob_requests(test_server, seed_ref["sha256"])
        assert len(seed_index) == (1 if version == "2.0" else 0)
        messages = install.log_messages()
        start = [m for m in messages if m.startswith("download progress starts at ")]
        assert len(start) == 1 and start[0].endswith(" (1 files by delta)"), messages
        old_path = BIG if version == "2.0" else moves[0][1]
        line = [m for m in messages if m.startswith("delta %s: fetching" % harness.sha256(new))]
        assert len(line) == 1 and line[0].endswith("reused from " + old_path), messages
        # The state folder keeps the index of the file now installed, and only that.
        index = entry_of(manifest, path)["chunks"]
        assert os.listdir(install.state_path("indexes")) == [index["sha256"]]
        content = new
        seed_ref = index
