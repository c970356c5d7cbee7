#!/bin/bash
# Reads a generated 100,000-file manifest (about 15 MB) with parse_json +
# parse_manifest and with Python's json.loads in the same run, and reports
# throughput, the ratio between the two (their runs interleaved, so that the
# ratio shows a slowdown of ours even on a loaded machine), the first read in
# a fresh process (what a launcher start pays) and the peak memory of ours
# against the document size. Goal: peak below 4x the document. A long files
# list is checked on several threads, so the ratio with both sides held to one
# processor is reported as well.
#
# Usage: bench/manifest_parse.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux}"
bench="$build/bin/bench_manifest_parse"
python=/usr/bin/python3
[ -x "$bench" ] || { echo "missing $bench: cmake --build --preset linux" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
doc="$work/manifest.json"

"$python" - "$doc" <<'PY'
import hashlib, json, sys
files = []
for i in range(100000):
    digest = hashlib.sha256(str(i).encode()).hexdigest()
    files.append({"path": "content/pak%02d/level_%05d/chunk_%06d.pak" % (i % 100, i // 100, i),
                  "size": (i * 7919) % 50000000, "sha256": digest})
files.append({"path": "ZRK", "size": 1, "sha256": "0" * 64})
doc = {"format": 1, "product": "ZRK", "channel": "live", "version": "1.2.3", "exe": "ZRK",
       "serial": 42, "notes": "benchmark", "files": files, "remove": ["old/gone.pak"]}
with open(sys.argv[1], "w") as f:
    json.dump(doc, f, indent=1)
PY

# Rounds of two runs of ours and then two of json.loads, so that a change in
# the machine's load during the benchmark reaches both sides alike; medians
# are taken over all runs of each side. The memory figures come from the
# first process of the last measure, which has parsed nothing before.
#   measure ROUNDS [COMMAND PREFIX...]   sets ours_times, json_times, python_times
first=""
measure() {
  local rounds="$1"
  shift
  ours_times=""
  json_times=""
  python_times=""
  for _ in $(seq "$rounds"); do
    local out
    out="$("$@" "$bench" "$doc" 2)"
    [ -n "$first" ] || first="$out"
    ours_times="$ours_times,$(echo "$out" | sed -n 's/^times_s=//p')"
    json_times="$json_times,$(echo "$out" | sed -n 's/^json_times_s=//p')"
    python_times="$python_times,$("$@" "$python" - "$doc" <<'PY'
import json, sys, time
data = open(sys.argv[1], "rb").read()
times = []
for _ in range(2):
    t = time.perf_counter()
    json.loads(data)
    times.append(time.perf_counter() - t)
print(",".join("%.6f" % t for t in times))
PY
)"
  done
}

# Both sides held to one processor as well: a large manifest's entries are
# checked on several threads, json.loads runs on one.
one_cpu="$(taskset -pc $$ | sed 's/.*: *//' | cut -d, -f1 | cut -d- -f1)"
measure 3 taskset -c "$one_cpu"
single_ours="$ours_times"
single_python="$python_times"
first=""
measure 5
get() { echo "$first" | sed -n "s/^$1=//p"; }

"$python" - "$(get bytes)" "$ours_times" "$python_times" "$(get files)" "$(get rss_before_kb)" \
  "$(get rss_peak_kb)" "$json_times" "$single_ours" "$single_python" "$(get first_s)" <<'PY'
import statistics, sys
size, ours, py, files, before, peak, json_only, single_ours, single_py, first = sys.argv[1:]
samples = lambda text: [float(t) for t in text.split(",") if t]
size = int(size)
ours, py, json_only, single_ours, single_py = (
    statistics.median(samples(t)) for t in (ours, py, json_only, single_ours, single_py))
before, peak = int(before) * 1024, int(peak) * 1024
print("document:          %.1f MB, %s files" % (size / 1e6, files))
print("parse_json+manifest: %7.1f MB/s (median %.1f ms)" % (size / 1e6 / ours, ours * 1e3))
print("python json.loads:   %7.1f MB/s (median %.1f ms)" % (size / 1e6 / py, py * 1e3))
print("speed ratio:         %.2fx json.loads" % (py / ours))
print("  parse_json alone:  %.2fx json.loads (median %.1f ms; both build a tree only)"
      % (py / json_only, json_only * 1e3))
print("  on one processor:  %.2fx json.loads (median %.1f ms against %.1f ms)"
      % (single_py / single_ours, single_ours * 1e3, single_py * 1e3))
print("first read:          %.1f ms (a fresh process, its memory not yet mapped)" % (float(first) * 1e3))
print("peak RSS:            %.1f MB = %.2fx the document (goal < 4x: %s)"
      % (peak / 1e6, peak / size, "met" if peak < 4 * size else "MISSED"))
print("  of which parse:    %.1f MB = %.2fx the document (RSS before parse %.1f MB)"
      % ((peak - before) / 1e6, (peak - before) / size, before / 1e6))
PY
