#!/usr/bin/env bash
# Download throughput: download_range of one blob from nginx on 127.0.0.1 into
# a file with the SHA-256 computed while writing, against `curl -o` of the same
# blob to the same disk in the same run, and `openssl dgst -sha256` of the blob
# alone (the same libcrypto). Prints the speeds, the ratio and the goal: on a
# processor with SHA instructions the transfer is the limit, and the goal is
# >= 0.9 of `curl -o`; without them the hash is the limit, and the goal is
# >= 0.9 of `openssl dgst -sha256` alone.
#
#   bench/download_throughput.sh [--size BYTES] [--runs N] [--out-dir DIR]
#                                [--bench PROGRAM] [--wine PROGRAM.exe]
#
# --size     blob size (default 1 GiB)
# --runs     rounds of every side in turn, best one counts (default 3)
# --out-dir  where the downloaded copies are written (default: a folder in the
#            build tree, on the same disk as the repository)
# --bench    the Linux program (default build/linux/bin/bench_download_throughput)
# --wine     also run this Windows build of the program under Wine (WinHTTP);
#            needs WINEPREFIX of a started prefix (scripts/wine-env.sh)
#
# nginx runs as the current user from a temporary folder with its own config,
# pid, log and temp paths, on an ephemeral port, and is stopped on every exit.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size=$((1024 * 1024 * 1024))
runs=3
out_dir="$root/build/bench-download"
bench="$root/build/linux/bin/bench_download_throughput"
wine_bench=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --out-dir) out_dir="$2"; shift 2 ;;
    --bench) bench="$2"; shift 2 ;;
    --wine) wine_bench="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "no benchmark program at $bench (build the linux preset)" >&2; exit 1; }
work="$(mktemp -d)"
# shellcheck source=bench/lib_nginx.sh
source "$root/bench/lib_nginx.sh"
cleanup() {
  zrk_nginx_stop
  rm -rf "$work" "$out_dir/curl.bin" "$out_dir/zrk.bin" "$out_dir/wine.bin"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/www/files" "$work/nginx" "$out_dir"
echo "creating a blob of $size bytes"
head -c "$size" /dev/urandom >"$work/www/files/blob"
# The blob is read once so that every side finds it in the page cache.
cat "$work/www/files/blob" >/dev/null
expected="$(openssl dgst -sha256 -r "$work/www/files/blob" | cut -d' ' -f1)"
if grep -q sha_ni /proc/cpuinfo; then
  sha_case="with SHA instructions: the transfer is the limit, goal >= 0.9 of curl -o"
  sha_ni=1
else
  sha_case="without SHA instructions: the hash is the limit, goal >= 0.9 of openssl dgst -sha256 alone"
  sha_ni=0
fi
echo "processor $sha_case"

zrk_nginx_start "$work/nginx" "$work/www"
url="http://127.0.0.1:$ZRK_NGINX_PORT/files/blob"

best_curl=0
best_zrk=0
best_plain=0
best_hash=0
faster() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
for run in $(seq "$runs"); do
  rm -f "$out_dir/curl.bin" "$out_dir/zrk.bin"; sync
  curl_speed="$(curl -sf -o "$out_dir/curl.bin" -w '%{speed_download}' "$url")"
  curl_mb="$(awk -v s="$curl_speed" 'BEGIN { printf "%.1f", s / 1e6 }')"
  rm -f "$out_dir/curl.bin"; sync
  # openssl's speed (the same libcrypto the launcher hashes with) shows what
  # hashing alone costs on this machine; taken in every round, as load changes.
  hash_start="$(date +%s.%N)"
  openssl dgst -sha256 -r "$work/www/files/blob" >/dev/null
  hash_mb="$(awk -v s="$size" -v a="$hash_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", s / (b - a) / 1e6 }')"
  read -r _ _ zrk_seconds zrk_mb zrk_digest < <("$bench" "$url" "$size" "$out_dir/zrk.bin")
  if [ "$zrk_digest" != "$expected" ]; then
    echo "run $run: digest $zrk_digest differs from $expected" >&2
    exit 1
  fi
  rm -f "$out_dir/zrk.bin"; sync
  read -r _ _ _ plain_mb _ < <("$bench" "$url" "$size" "$out_dir/zrk.bin" --no-hash)
  cmp -s "$out_dir/zrk.bin" "$work/www/files/blob" || { echo "run $run: copy differs" >&2; exit 1; }
  echo "run $run: curl -o $curl_mb MB/s, download_range + SHA-256 $zrk_mb MB/s ($zrk_seconds s)," \
       "download_range alone $plain_mb MB/s, openssl dgst -sha256 alone $hash_mb MB/s"
  best_curl="$(faster "$best_curl" "$curl_mb")"
  best_zrk="$(faster "$best_zrk" "$zrk_mb")"
  best_plain="$(faster "$best_plain" "$plain_mb")"
  best_hash="$(faster "$best_hash" "$hash_mb")"
done
rm -f "$out_dir/zrk.bin"
ratio() { awk -v z="$1" -v c="$2" 'BEGIN { printf "%.2f", z / c }'; }
if [ "$sha_ni" = 1 ]; then goal_ref="$best_curl"; goal_name="curl -o"; else goal_ref="$best_hash"; goal_name="openssl dgst -sha256 alone"; fi
goal_ratio="$(ratio "$best_zrk" "$goal_ref")"
verdict="$(awk -v r="$goal_ratio" 'BEGIN { print (r >= 0.9) ? "met" : "MISSED" }')"
echo "best: curl -o $best_curl MB/s; openssl dgst -sha256 alone $best_hash MB/s;" \
     "download_range without the hash $best_plain MB/s, ratio $(ratio "$best_plain" "$best_curl") of curl -o"
echo "download_range + SHA-256 $best_zrk MB/s: $(ratio "$best_zrk" "$best_curl") of curl -o," \
     "$(ratio "$best_zrk" "$best_hash") of openssl dgst alone"
echo "goal ($sha_case): $goal_ratio of $goal_name, $verdict"

if [ -n "$wine_bench" ]; then
  wine_out="$(winepath -w "$out_dir/wine.bin" 2>/dev/null)"
  # A Windows program ends its lines with CR LF.
  read -r _ _ wine_seconds wine_mb wine_digest < <(wine "$wine_bench" "$url" "$size" "$wine_out" | tr -d '\r')
  [ "$wine_digest" = "$expected" ] || { echo "wine: digest $wine_digest differs" >&2; exit 1; }
  echo "wine (WinHTTP + CNG): $wine_mb MB/s ($wine_seconds s)," \
       "ratio $(ratio "$wine_mb" "$best_curl") of curl -o"
fi
