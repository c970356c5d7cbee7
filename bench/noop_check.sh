#!/bin/sh
# Times the installed-file check over 20,000 and 200,000 cached files against
# find(1) over the same folders. Usage: bench/noop_check.sh [work folder]
# (default: a folder under $TMPDIR or /tmp, kept for reuse between runs).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/zrk_noop_check}
bin="$here/build/linux/bin/bench_noop_check"
cmake --build --preset linux --target bench_noop_check >/dev/null
for n in 20000 200000; do
  "$bin" "$work/$n" "$n" 5
done
