#!/usr/bin/python3
"""Writes a game build of mixed file sizes for the benchmarks, quickly.

    bench/make_tree.py DIR --files N --size BYTES [--exe NAME] [--seed S]
                       [--per-folder N]

DIR must not exist. It receives N data files below data/, whose sizes add up
to exactly BYTES, plus the start program NAME (a small shell script; default
"game"), which is not counted. Sizes are log-uniform over three decades, so a
release holds many small files and a few large ones, the way games do.

Content is distinct per file (every file starts with its own index and the
seed in 32 bytes, and none is shorter, so no two share a digest) but is not fresh randomness for every byte:
each file is a slice of one random pool, which keeps writing gigabytes at disk
speed. Prints the number of files and bytes written.
"""

import argparse
import os
import random
import sys

POOL_BYTES = 64 << 20
HEADER_BYTES = 32


def sizes(count, total, rng):
    weights = [10 ** rng.uniform(0, 3) for _ in range(count)]
    scale = total / sum(weights)
    # No file is shorter than its unique header, so no two share a digest.
    out = [max(HEADER_BYTES, int(w * scale)) for w in weights]
    # Rounding leaves the sum a little off; the largest file takes the difference.
    largest = max(range(count), key=lambda i: out[i])
    out[largest] += total - sum(out)
    if out[largest] < HEADER_BYTES:
        raise ValueError("too many files for the size")
    return out


def write_file(path, size, header, pool, offset):
    with open(path, "wb") as f:
        head = header[:size]
        f.write(head)
        left = size - len(head)
        view = memoryview(pool)
        while left > 0:
            piece = min(left, len(pool) - offset)
            f.write(view[offset:offset + piece])
            left -= piece
            offset = 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dir")
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--exe", default="game")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--per-folder", type=int, default=100)
    args = parser.parse_args()
    if args.files < 1 or args.size < args.files * HEADER_BYTES * 2:
        sys.exit("make_tree: need at least one file and %d bytes per file" % (HEADER_BYTES * 2))

    rng = random.Random(args.seed)
    pool = os.urandom(min(POOL_BYTES, args.size))
    os.makedirs(args.dir)
    folders = (args.files + args.per_folder - 1) // args.per_folder
    for f in range(folders):
        os.makedirs(os.path.join(args.dir, "data", "p%03d" % f))
    for i, size in enumerate(sizes(args.files, args.size, rng)):
        path = os.path.join(args.dir, "data", "p%03d" % (i // args.per_folder), "f%05d.bin" % i)
        header = (b"%08d seed %08d " % (i, args.seed)).ljust(HEADER_BYTES, b".")
        write_file(path, size, header, pool, rng.randrange(len(pool)))
    with open(os.path.join(args.dir, args.exe), "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n")
    print("%d files, %d bytes" % (args.files, args.size))


if __name__ == "__main__":
    main()
