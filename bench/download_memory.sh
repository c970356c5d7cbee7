#!/bin/sh
# Peak memory of staging 2 GiB in three blobs with the three download workers,
# served by the test server on 127.0.0.1. Usage: bench/download_memory.sh
# [work folder] (default under $TMPDIR or /tmp; needs about 4.5 GiB free).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/zrk_download_memory}
bin="$here/build/linux/bin/bench_download_memory"
cmake --build --preset linux --target bench_download_memory >/dev/null
rm -rf "$work/staging"
mkdir -p "$work/site/files"
# Three blobs, 2 GiB together, made once and reused.
jobs=$(/usr/bin/python3 - "$work/site/files" <<'PY'
import hashlib, os, sys
folder = sys.argv[1]
sizes = [768 << 20, 704 << 20, 576 << 20]
out = []
for n, size in enumerate(sizes):
    marker = os.path.join(folder, "blob%d.id" % n)
    if os.path.exists(marker):
        out.append(open(marker).read().strip())
        continue
    h = hashlib.sha256()
    block = hashlib.sha256(b"%d" % n).digest() * 32768
    tmp = os.path.join(folder, "blob%d.tmp" % n)
    with open(tmp, "wb") as f:
        left = size
        while left:
            piece = block[:min(left, len(block))]
            f.write(piece); h.update(piece); left -= len(piece)
    os.rename(tmp, os.path.join(folder, h.hexdigest()))
    open(marker, "w").write("%s:%d" % (h.hexdigest(), size))
    out.append("%s:%d" % (h.hexdigest(), size))
print(" ".join(out))
PY
)
# shellcheck disable=SC2086
/usr/bin/python3 "$here/tests/e2e/testserver.py" --root "$work/site" --run -- \
  "$bin" "$work/staging" $jobs
rm -rf "$work/staging"
