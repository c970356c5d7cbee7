#!/usr/bin/env bash
# Compares hash_file with sha256sum and `openssl dgst -sha256` over one 1 GiB
# file held in the page cache, in the same run, best of 3 each, and prints the
# ratios. With a Windows build of the benchmark and Wine present, also reports
# the CNG figure under Wine (no goal there).
#
#   bench/hash_throughput.sh [build dir, default build/linux] [size in MiB, default 1024]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux}"
mib="${2:-1024}"
bench="$build/bin/bench_hash_throughput"
win_bench="${ZRK_WIN_BENCH:-$root/build/windows/bin/bench_hash_throughput.exe}"
[ -x "$bench" ] || { echo "build the linux preset first ($bench missing)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zrk_hash_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c "$((mib * 1048576))" /dev/urandom > "$file"
bytes=$(stat -c %s "$file")
cat "$file" > /dev/null  # into the page cache

best_of_3() {  # prints the best wall time in seconds of the command
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

expected=$(sha256sum "$file" | cut -d' ' -f1)
read -r digest _ ours _ < <("$bench" "$file" 3)
[ "$digest" = "$expected" ] || { echo "digest mismatch: $digest vs $expected" >&2; exit 1; }
t_sum=$(best_of_3 sha256sum "$file")
t_ssl=$(best_of_3 openssl dgst -sha256 "$file")

rate() { echo "scale=3; $bytes / $1 / 1000000000" | bc -l; }
printf 'file: %d bytes (page cache)\n' "$bytes"
printf 'hash_file            %6.3f s  %6.3f GB/s\n' "$ours" "$(rate "$ours")"
printf 'sha256sum            %6.3f s  %6.3f GB/s\n' "$t_sum" "$(rate "$t_sum")"
printf 'openssl dgst -sha256 %6.3f s  %6.3f GB/s\n' "$t_ssl" "$(rate "$t_ssl")"
printf 'ratio vs sha256sum:    %.2f\n' "$(echo "$t_sum / $ours" | bc -l)"
printf 'ratio vs openssl dgst: %.2f (goal >= 1.0)\n' "$(echo "$t_ssl / $ours" | bc -l)"

if [ -f "$win_bench" ] && command -v wine > /dev/null; then
  # shellcheck source=../scripts/wine-env.sh
  source "$root/scripts/wine-env.sh"
  zrk_wine_start "$work/wine" > /dev/null 2>&1
  read -r wdigest _ wsec wrate < <(wine "$win_bench" "Z:${file//\//\\}" 1 | tr -d '\r')
  zrk_wine_stop
  [ "$wdigest" = "$expected" ] || { echo "Wine digest mismatch: $wdigest" >&2; exit 1; }
  printf 'hash_file, CNG under Wine %6.3f s  %6.3f GB/s (reported, no goal)\n' "$wsec" "$wrate"
fi
