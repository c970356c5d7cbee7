"""zrk-publish: the chunk indexes of large files (release --chunk-min, verify's checks).

The index is read here from its documented byte layout, independently of the
launcher's reader, so a writer that drifts from the format fails these tests.
"""
import hashlib
import json
import os
import random
import struct

import pytest

from conftest import KEYS, PRIMARY_ID, TRUSTED, make_build, read_manifest

MIB = 1024 * 1024


def sha(data):
    return hashlib.sha256(data).hexdigest()


HEADER = "<IIIIIIQIIB"
HEADER_SIZE = 8 + struct.calcsize(HEADER)


def ends_coarse(coarse, count, digest):
    """The grouping rule: the fine chunk that ends its coarse chunk."""
    minimum, average, maximum = coarse
    if count >= maximum:
        return True
    return count >= minimum and int.from_bytes(digest[4:8], "little") % average == 0


def coarse_digest(fine):
    return hashlib.sha256(b"".join(struct.pack("<I", length) + digest
                                   for length, digest in fine)).digest()[:8]


def parse_index(data):
    """The fields of an index as docs/ARCHITECTURE.md gives them, each coarse
    chunk and the head's digest checked by the documented rules."""
    assert data[:8] == b"ZRKCHNK2"
    (minimum, average, maximum, cmin, cavg, cmax, file_size, count, coarse_count,
     digest_len) = struct.unpack_from(HEADER, data, 8)
    pos = HEADER_SIZE
    coarse = []
    for _ in range(coarse_count):
        (fine_count,) = struct.unpack_from("<H", data, pos)
        coarse.append((fine_count, data[pos + 2:pos + 10]))
        pos += 10
    assert hashlib.sha256(data[:pos]).digest() == data[pos:pos + 32]
    head_size = pos + 32
    pos = head_size
    length_format = "<H" if maximum < 65536 else "<I"
    length_size = struct.calcsize(length_format)
    chunks = []
    for _ in range(count):
        (length,) = struct.unpack_from(length_format, data, pos)
        chunks.append((length, data[pos + length_size:pos + length_size + digest_len]))
        pos += length_size + digest_len
    assert pos == len(data)
    first = 0
    for k, (fine_count, digest) in enumerate(coarse):
        fine = chunks[first:first + fine_count]
        assert coarse_digest(fine) == digest
        for i, (_, d) in enumerate(fine):
            last = i + 1 == fine_count
            assert ends_coarse((cmin, cavg, cmax), i + 1, d) == last or (
                last and k + 1 == coarse_count)
        first += fine_count
    assert first == count
    return {"min": minimum, "avg": average, "max": maximum, "coarse_params": (cmin, cavg, cmax),
            "size": file_size, "digest_len": digest_len, "chunks": chunks, "coarse": coarse,
            "head_size": head_size}


def write_index(index):
    """The bytes of a parsed (and perhaps edited) index, coarse digests and
    the head's digest made again for its fine entries (the same counts)."""
    out = b"ZRKCHNK2" + struct.pack(HEADER, index["min"], index["avg"], index["max"],
                                    *index["coarse_params"], index["size"],
                                    len(index["chunks"]), len(index["coarse"]),
                                    index["digest_len"])
    first = 0
    for fine_count, _ in index["coarse"]:
        out += struct.pack("<H", fine_count) + coarse_digest(index["chunks"][first:first + fine_count])
        first += fine_count
    out += hashlib.sha256(out).digest()
    length_format = "<H" if index["max"] < 65536 else "<I"
    return out + b"".join(struct.pack(length_format, length) + digest
                          for length, digest in index["chunks"])


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


@pytest.fixture
def build(tmp_path):
    files = {
        "game.exe": b"#!/bin/sh\n",
        "data/small.pak": random_bytes(MIB - 1, 1),
        "data/large.pak": random_bytes(2 * MIB + 5, 2),
        "data/copy.pak": random_bytes(2 * MIB + 5, 2),  # the same content: one index blob
    }
    return make_build(tmp_path / "build", files), files


def verify(publish, site):
    return publish.run("verify", "--site", site, "--channel", "live", "--keys", TRUSTED)


def test_release_indexes_files_from_chunk_min_on(publish, build, tmp_path):
    folder, files = build
    site = tmp_path / "site"
    out = publish.release(site, folder, "1.0", "--chunk-min", MIB)
    assert "chunk indexes: 1, 1 new" in out.stdout
    entries = {f["path"]: f for f in read_manifest(site)["files"]}
    assert "chunks" not in entries["game.exe"]
    assert "chunks" not in entries["data/small.pak"]  # one byte under the minimum
    ref = entries["data/large.pak"]["chunks"]
    assert entries["data/copy.pak"]["chunks"] == ref
    assert set(ref) == {"sha256", "size"}
    blob = (site / "files" / ref["sha256"]).read_bytes()
    assert sha(blob) == ref["sha256"] and len(blob) == ref["size"]

    index = parse_index(blob)
    content = files["data/large.pak"]
    assert index["size"] == len(content)
    assert 8 <= index["digest_len"] <= 16
    assert index["min"] <= index["avg"] <= index["max"]
    assert len(index["chunks"]) > 20
    offset = 0
    for i, (length, digest) in enumerate(index["chunks"]):
        assert length <= index["max"]
        if i + 1 < len(index["chunks"]):
            assert length >= index["min"]
        assert hashlib.sha256(content[offset:offset + length]).digest()[:index["digest_len"]] == digest
        offset += length
    assert offset == len(content)
    # About 1 % of its file on the server; the head, all a launcher fetches
    # where nothing changed, far less.
    assert len(blob) < len(content) * 1.2 / 100
    assert index["head_size"] < len(content) / 2000
    assert len(index["coarse"]) > 4

    assert "all blobs present" in verify(publish, site).stdout
    # The same build again publishes nothing: its indexes are the same.
    again = publish.release(site, folder, "1.0", "--chunk-min", MIB)
    assert "nothing to publish" in again.stdout


def test_chunk_min_default_and_off(publish, tmp_path):
    folder = make_build(tmp_path / "build", {"game.exe": b"x", "a.pak": random_bytes(4 * MIB, 3),
                                             "b.pak": random_bytes(4 * MIB - 1, 4)})
    site = tmp_path / "site"
    publish.release(site, folder, "1.0")
    entries = {f["path"]: f for f in read_manifest(site)["files"]}
    assert "chunks" in entries["a.pak"] and "chunks" not in entries["b.pak"]

    off = tmp_path / "off"
    out = publish.release(off, folder, "1.0", "--chunk-min", 0)
    assert "chunk indexes" not in out.stdout
    assert all("chunks" not in f for f in read_manifest(off)["files"])
    assert sorted(os.listdir(off / "files")) == sorted(
        {sha(p.read_bytes()) for p in folder.iterdir()})

    bad = publish.release(off, folder, "1.1", "--chunk-min", "4M", check=False)
    assert bad.stderr.strip() == "zrk-publish release: --chunk-min must be a number of bytes"


def test_a_changed_file_gets_a_new_index(publish, build, tmp_path):
    folder, files = build
    site = tmp_path / "site"
    publish.release(site, folder, "1.0", "--chunk-min", MIB)
    first = read_manifest(site)["files"]
    data = bytearray(files["data/large.pak"])
    data[MIB:MIB] = b"inserted"
    (folder / "data" / "large.pak").write_bytes(bytes(data))
    publish.release(site, folder, "1.1", "--chunk-min", MIB)
    second = read_manifest(site)["files"]
    old = parse_index((site / "files" / next(f for f in first if f["path"] == "data/large.pak")["chunks"]["sha256"]).read_bytes())
    new = parse_index((site / "files" / next(f for f in second if f["path"] == "data/large.pak")["chunks"]["sha256"]).read_bytes())
    # An insertion changes only the chunks around it: most digests are shared.
    shared = {d for _, d in old["chunks"]} & {d for _, d in new["chunks"]}
    assert len(shared) >= len(new["chunks"]) - 4
    # And so are the coarse chunks, all but those around it.
    shared = {d for _, d in old["coarse"]} & {d for _, d in new["coarse"]}
    assert len(shared) >= len(new["coarse"]) - 2
    assert "all blobs present" in verify(publish, site).stdout


def resign_with_index(publish, site, path, index_bytes):
    """Puts index_bytes on the site as path's chunk index and signs the manifest again."""
    manifest_path = site / "manifest.json"
    manifest = json.loads(manifest_path.read_bytes())
    digest = sha(index_bytes)
    (site / "files" / digest).write_bytes(index_bytes)
    for f in manifest["files"]:
        if f["path"] == path:
            f["chunks"] = {"sha256": digest, "size": len(index_bytes)}
    manifest_path.write_text(json.dumps(manifest))
    publish.run("sign", "--key", KEYS / "primary.key", "--id", PRIMARY_ID, manifest_path, check=True)
    return digest


def edited(data, **fields):
    """The index with header fields or fine entries replaced, its coarse
    digests and head digest made again: well formed, but wrong."""
    index = parse_index(data)
    index.update(fields)
    if "coarse_params" in fields:  # grouped again by the rule with the new counts
        index["coarse"], count = [], 0
        for i, (_, digest) in enumerate(index["chunks"]):
            count += 1
            if ends_coarse(index["coarse_params"], count, digest) or i + 1 == len(index["chunks"]):
                index["coarse"].append((count, b""))
                count = 0
    return write_index(index)


def flip_digest_byte(data, chunk):
    """A fine digest changed and nothing else (the coarse digest then fails)."""
    digest_len = parse_index(data)["digest_len"]
    pos = parse_index(data)["head_size"] + chunk * (2 + digest_len) + 2
    return data[:pos] + bytes([data[pos] ^ 1]) + data[pos + 1:]


def with_chunk(data, chunk, length_delta=0, flip=False):
    chunks = list(parse_index(data)["chunks"])
    length, digest = chunks[chunk]
    if flip:
        digest = bytes([digest[0] ^ 1]) + digest[1:]
    chunks[chunk] = (length + length_delta, digest)
    return chunks


def move_cut(data):
    """The first two chunks with one byte moved from the second to the first."""
    chunks = with_chunk(data, 0, 1)
    chunks[1] = (chunks[1][0] - 1, chunks[1][1])
    return edited(data, chunks=chunks)


@pytest.mark.parametrize("damage, message", [
    (lambda d: d[:-1], "does not parse: chunk index: "),
    (lambda d: d + b"x", "does not parse: chunk index: 1 byte after the last chunk"),
    (lambda d: b"ZRKCHNK1" + d[8:], "does not parse: chunk index: does not start with"),
    (lambda d: d[:48] + b"\x07" + d[49:], "does not parse: chunk index: digest length 7"),
    (lambda d: d[:HEADER_SIZE + 6] + bytes([d[HEADER_SIZE + 6] ^ 1]) + d[HEADER_SIZE + 7:],
     "does not parse: chunk index: the head does not match its digest"),
    (lambda d: flip_digest_byte(d, 5),
     "does not parse: chunk index: the chunks of coarse chunk 0 do not match its digest"),
    # Well formed, but not the lengths release writes for the file's size.
    (lambda d: edited(d, min=parse_index(d)["min"] // 2),
     "does not parse: chunk index: chunk lengths 256/2048/16384 are not the publisher's "
     "512/2048/16384 for a file of "),
    (lambda d: edited(d, coarse_params=(16, 64, 512)),
     "does not parse: chunk index: coarse chunk counts 16/64/512 are not the publisher's 12/48/192"),
    (lambda d: edited(d, size=parse_index(d)["size"] + 1),
     "does not parse: chunk index: chunk lengths add up to"),
    # Well formed and consistent, but not the file's chunks.
    (lambda d: edited(d, chunks=with_chunk(d, 5, flip=True)),
     "does not match the file's blob from chunk 5 on"),
    (move_cut, "does not match the file's blob from chunk 0 on"),
])
def test_verify_checks_each_index_against_its_file(publish, build, tmp_path, damage, message):
    folder, _ = build
    site = tmp_path / "site"
    publish.release(site, folder, "1.0", "--chunk-min", MIB)
    ref = next(f for f in read_manifest(site)["files"] if f["path"] == "data/large.pak")["chunks"]
    good = (site / "files" / ref["sha256"]).read_bytes()
    digest = resign_with_index(publish, site, "data/large.pak", damage(good))
    out = verify(publish, site)
    assert out.returncode == 1
    problems = [line for line in out.stderr.splitlines() if "chunk index" in line]
    assert len(problems) == 1, out.stderr
    assert problems[0].startswith(f"zrk-publish verify: chunk index {digest} of \"data/large.pak\" ")
    assert message in problems[0]


def test_verify_finds_a_missing_or_damaged_index_blob(publish, build, tmp_path):
    folder, _ = build
    site = tmp_path / "site"
    publish.release(site, folder, "1.0", "--chunk-min", MIB)
    ref = next(f for f in read_manifest(site)["files"] if f["path"] == "data/large.pak")["chunks"]
    blob = site / "files" / ref["sha256"]
    good = blob.read_bytes()

    blob.write_bytes(good[:-1])
    out = verify(publish, site)
    assert f"has {len(good) - 1} bytes instead of {len(good)}" in out.stderr
    blob.write_bytes(flip_digest_byte(good, 0))
    assert "has the wrong content" in verify(publish, site).stderr
    blob.unlink()
    out = verify(publish, site)
    assert out.returncode == 1
    # Both entries share the index; each entry's reference is reported.
    assert out.stderr.count("is missing") == 2
