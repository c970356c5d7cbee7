#!/usr/bin/env bash
# Delta updates against a private nginx on 127.0.0.1: one large file of random
# data installed by the launcher, then three kinds of change, each updated
#   ours   the launcher with the file's chunk index (zrk-publish's default
#          --chunk-min), so the update fetches by delta from the installed file;
#   whole  the launcher with no index (--chunk-min 0): today's whole download;
#   zsync  zsyncmake's control file and the zsync client over HTTP from the
#          same nginx;
#   rsync  an rsync daemon on 127.0.0.1 (bytes both ways from --stats; not
#          behind nginx, so not rate-limited);
# beside the changed bytes, the lower bound. Changes: (i) N scattered 4 KiB
# overwrites, (ii) M bytes inserted in the middle, (iii) new content throughout.
# Bytes over the wire are nginx's $body_bytes_sent plus $request_length per
# request (index and control file included); times are wall clock, with
# nginx unlimited and with "limit_rate 50m".
#
#   bench/delta.sh [--size BYTES] [--overwrites N] [--insert BYTES] [--work-dir DIR]
#
# --size 1G by default; --overwrites 200; --insert 16M; sizes take K, M, G.
# Goals (Linux): (i),(ii) bytes at most the fewer of rsync's and zsync's and at
# most 3 % of the file; at 50 MB/s (i),(ii) at least 15x faster than the whole
# download; (iii) at 50 MB/s at most 1.05x the whole download.
#
# Needs the linux preset built, nginx, rsync and zsync. The work folder (about
# six times --size) is removed and every server stopped on every exit.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size=1G
overwrites=200
insert=16M
work_parent="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --overwrites) overwrites="$2"; shift 2 ;;
    --insert) insert="$2"; shift 2 ;;
    --work-dir) work_parent="$2"; shift 2 ;;
    *) echo "usage: bench/delta.sh [--size BYTES] [--overwrites N] [--insert BYTES] [--work-dir DIR]" >&2; exit 2 ;;
  esac
done
bytes_of() { numfmt --from=iec "$1"; }
size="$(bytes_of "$size")"
insert="$(bytes_of "$insert")"
for tool in nginx rsync zsync zsyncmake; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "delta: $tool is not installed" >&2; exit 1; }
done

publish="$root/build/linux/bin/zrk-publish"
launcher="$root/build/linux/bin/ZRKLauncher"
[ -x "$publish" ] && [ -x "$launcher" ] || { echo "delta: build the linux preset first" >&2; exit 1; }
key_id="$(awk '$1 == "primary" { print $2 }' "$root/tests/keys/test_trusted_keys.txt")"

# shellcheck source=bench/lib_nginx.sh
source "$root/bench/lib_nginx.sh"
mkdir -p "$work_parent"
work="$(mktemp -d "$work_parent/delta-bench.XXXXXX")"
nginx_pids=()
rsync_pid=""
cleanup() {
  for pid in "${nginx_pids[@]}"; do ZRK_NGINX_PID="$pid" zrk_nginx_stop; done
  if [ -n "$rsync_pid" ]; then kill "$rsync_pid" 2>/dev/null || true; wait "$rsync_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
say() { printf '%s\n' "$*"; }

# --- the files ----------------------------------------------------------------
say "making a $size-byte file and its three changes"
/usr/bin/python3 - "$work" "$size" "$overwrites" "$insert" <<'EOF'
import os, random, sys
work, size, overwrites, insert = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
piece = 64 << 20
def stream(seed, n, out):
    rng = random.Random(seed)
    while n > 0:
        k = min(n, piece)
        out.write(rng.randbytes(k))
        n -= k
def folder(name):
    path = os.path.join(work, name)
    os.makedirs(path)
    with open(os.path.join(path, "game"), "wb") as f:
        f.write(b"#!/bin/sh\n")
    return os.path.join(path, "big.bin")
old = folder("old")
with open(old, "wb") as f:
    stream(1, size, f)
changed = {}
# (i) scattered overwrites
path = folder("new-i")
with open(old, "rb") as src, open(path, "wb") as dst:
    while True:
        b = src.read(piece)
        if not b: break
        dst.write(b)
rng = random.Random(2)
with open(path, "r+b") as f:
    for at in sorted(rng.randrange(0, size - 4096) for _ in range(overwrites)):
        f.seek(at); f.write(rng.randbytes(4096))
changed["i"] = overwrites * 4096
# (ii) an insertion in the middle
path = folder("new-ii")
with open(old, "rb") as src, open(path, "wb") as dst:
    left = size // 2
    while left > 0:
        b = src.read(min(left, piece)); dst.write(b); left -= len(b)
    stream(3, insert, dst)
    while True:
        b = src.read(piece)
        if not b: break
        dst.write(b)
changed["ii"] = insert
# (iii) new content throughout
path = folder("new-iii")
with open(path, "wb") as f:
    stream(4, size, f)
changed["iii"] = size
with open(os.path.join(work, "changed.txt"), "w") as f:
    for k, v in changed.items():
        f.write("%s %d\n" % (k, v))
EOF

# --- the servers --------------------------------------------------------------
www="$work/www"
mkdir -p "$www/z" "$work/nginx-fast" "$work/nginx-slow"
export ZRK_NGINX_HTTP_EXTRA="log_format wire '\$body_bytes_sent \$request_length \$status';"
ZRK_NGINX_SERVER_EXTRA="access_log $work/nginx-fast/wire.log wire;" \
  zrk_nginx_start "$work/nginx-fast" "$www"
fast_port="$ZRK_NGINX_PORT"
nginx_pids+=("$ZRK_NGINX_PID")
ZRK_NGINX_SERVER_EXTRA="access_log $work/nginx-slow/wire.log wire; limit_rate 50m;" \
  zrk_nginx_start "$work/nginx-slow" "$www"
slow_port="$ZRK_NGINX_PORT"
nginx_pids+=("$ZRK_NGINX_PID")

rsync_port="$(zrk_nginx_free_port)"
cat >"$work/rsyncd.conf" <<EOF
address = 127.0.0.1
port = $rsync_port
use chroot = no
uid = $(id -un)
gid = $(id -gn)
pid file = $work/rsyncd.pid
log file = $work/rsyncd.log
[new]
path = $work
read only = yes
EOF
rsync --daemon --no-detach --config="$work/rsyncd.conf" &
rsync_pid=$!
for _ in $(seq 100); do rsync "rsync://127.0.0.1:$rsync_port/" >/dev/null 2>&1 && break; sleep 0.05; done

log_of() { [ "$1" = fast ] && echo "$work/nginx-fast/wire.log" || echo "$work/nginx-slow/wire.log"; }
port_of() { [ "$1" = fast ] && echo "$fast_port" || echo "$slow_port"; }
log_mark() { local f; f="$(log_of "$1")"; [ -f "$f" ] && wc -l <"$f" || echo 0; }
# Bytes of the requests logged after mark: body sent plus request line and headers.
wire_bytes() {  # rate, mark
  tail -n +"$(($2 + 1))" "$(log_of "$1")" | awk '{ s += $1 + $2 } END { printf "%d", s }'
}

release() {  # build folder, version, extra args...
  local build="$1" version="$2"
  shift 2
  "$publish" release --site "$www/site" --channel live --version "$version" --exe game \
    --keys "$root/tests/keys/test_trusted_keys.txt" --key "$root/tests/keys/primary.key" \
    --id "$key_id" "$@" "$build" >>"$work/publish.log" 2>&1 ||
    { echo "delta: publishing $version failed:" >&2; tail -20 "$work/publish.log" >&2; exit 1; }
}
run_launcher() {  # install folder, rate; sets peak_kib to the run's peak resident memory
  local rc=0
  /usr/bin/time -f %M -o "$work/peak.txt" \
    "$1/ZRKLauncher" "--base-url=http://127.0.0.1:$(port_of "$2")/site/" --unattended --hidden \
    --no-launch </dev/null >>"$work/launcher.out" 2>&1 || rc=$?
  peak_kib="$(tail -n 1 "$work/peak.txt")"
  if [ "$rc" -ne 0 ]; then
    echo "delta: the launcher exited with $rc:" >&2
    tail -20 "$1/.zrk_patch/launcher.log" >&2 || true
    exit 1
  fi
}

say "publishing and installing the first release"
release "$work/old" 1.0
mkdir -p "$work/base"
cp "$launcher" "$work/base/"
run_launcher "$work/base" fast
# The reference for the memory: a run that finds the release up to date.
run_launcher "$work/base" fast
uptodate_kib="$peak_kib"

declare -A bytes secs peaks
measure_launcher() {  # case, way, rate
  local c="$1" way="$2" rate="$3" mark start
  rm -rf "$work/run"
  cp -a "$work/base" "$work/run"
  mark="$(log_mark "$rate")"
  start="$(now)"
  run_launcher "$work/run" "$rate"
  secs[$c,$way,$rate]="$(elapsed "$start" "$(now)")"
  peaks[$c,$way,$rate]="$peak_kib"
  bytes[$c,$way,$rate]="$(wire_bytes "$rate" "$mark")"
  cmp -s "$work/run/big.bin" "$work/new-$c/big.bin" || { echo "delta: $c/$way: wrong file" >&2; exit 1; }
  if [ "$way" = ours ] && [ "$rate" = fast ]; then
    grep -o 'delta [0-9a-f]*: fetching.*' "$work/run/.zrk_patch/launcher.log" | sed 's/^delta [0-9a-f]*:/  launcher:/' || true
    # Where the time went: the delta's steps with their times of day.
    grep -E 'update to .*files to replace|delta [0-9a-f]*:|downloaded \+ verified' \
      "$work/run/.zrk_patch/launcher.log" | cut -c12-23,31- | sed 's/^/    /' || true
  fi
}
measure_zsync() {  # case, rate
  local c="$1" rate="$2" mark start
  rm -rf "$work/zrun"
  mkdir -p "$work/zrun"
  mark="$(log_mark "$rate")"
  start="$(now)"
  (cd "$work/zrun" && zsync -q -i "$work/old/big.bin" -o big.bin \
    "http://127.0.0.1:$(port_of "$rate")/z/$c/big.bin.zsync" >/dev/null 2>&1)
  secs[$c,zsync,$rate]="$(elapsed "$start" "$(now)")"
  bytes[$c,zsync,$rate]="$(wire_bytes "$rate" "$mark")"
  cmp -s "$work/zrun/big.bin" "$work/new-$c/big.bin" || { echo "delta: $c/zsync: wrong file" >&2; exit 1; }
}
measure_rsync() {  # case
  local c="$1" start out
  rm -rf "$work/rrun"
  mkdir -p "$work/rrun"
  cp "$work/old/big.bin" "$work/rrun/big.bin"
  start="$(now)"
  out="$(rsync --stats --no-whole-file "rsync://127.0.0.1:$rsync_port/new/new-$c/big.bin" "$work/rrun/big.bin")"
  secs[$c,rsync,fast]="$(elapsed "$start" "$(now)")"
  bytes[$c,rsync,fast]="$(printf '%s\n' "$out" | awk -F: '/^Total bytes (sent|received)/ { gsub(/[ ,]/, "", $2); s += $2 } END { printf "%d", s }')"
  cmp -s "$work/rrun/big.bin" "$work/new-$c/big.bin" || { echo "delta: $c/rsync: wrong file" >&2; exit 1; }
}

serial=1
for c in i ii iii; do
  say "case ($c)"
  serial=$((serial + 1))
  release "$work/new-$c" "2.$serial"
  for rate in fast slow; do measure_launcher "$c" ours "$rate"; done
  serial=$((serial + 1))
  release "$work/new-$c" "2.$serial" --chunk-min 0
  for rate in fast slow; do measure_launcher "$c" whole "$rate"; done
  mkdir -p "$www/z/$c"
  cp "$work/new-$c/big.bin" "$www/z/$c/big.bin"
  (cd "$www/z/$c" && zsyncmake -u big.bin -o big.bin.zsync big.bin >/dev/null 2>&1)
  for rate in fast slow; do measure_zsync "$c" "$rate"; done
  measure_rsync "$c"
  rm -rf "$www/z/$c"
done

# --- the table ----------------------------------------------------------------
sha_ni="$(grep -c sha_ni /proc/cpuinfo || true)"
say ""
say "file: $size bytes; $(nproc) cores; SHA instructions: $([ "$sha_ni" -gt 0 ] && echo yes || echo no)"
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
printf '%-5s %10s %10s %10s %10s %10s | %7s %7s %7s %7s | %7s %7s %7s\n' case changed ours whole zsync rsync \
  ours_s whole_s zsync_s rsync_s ours50 whole50 zsync50
while read -r c changed; do
  printf '%-5s %10s %10s %10s %10s %10s | %7s %7s %7s %7s | %7s %7s %7s\n' "($c)" \
    "$(mb "$changed")" "$(mb "${bytes[$c,ours,fast]}")" "$(mb "${bytes[$c,whole,fast]}")" \
    "$(mb "${bytes[$c,zsync,fast]}")" "$(mb "${bytes[$c,rsync,fast]}")" \
    "${secs[$c,ours,fast]}" "${secs[$c,whole,fast]}" "${secs[$c,zsync,fast]}" "${secs[$c,rsync,fast]}" \
    "${secs[$c,ours,slow]}" "${secs[$c,whole,slow]}" "${secs[$c,zsync,slow]}"
done <"$work/changed.txt"
say "(bytes in MB over the wire; times in seconds, unlimited and at limit_rate 50m)"
say ""
say "launcher peak resident memory (MiB): up to date $((uptodate_kib / 1024))"
for c in i ii iii; do
  say "  ($c) delta $((${peaks[$c,ours,fast]} / 1024)), whole $((${peaks[$c,whole,fast]} / 1024))"
done
say ""
say "goals:"
for c in i ii; do
  o="${bytes[$c,ours,fast]}"; z="${bytes[$c,zsync,fast]}"; r="${bytes[$c,rsync,fast]}"
  best=$((z < r ? z : r))
  awk -v c="$c" -v o="$o" -v best="$best" -v size="$size" \
    -v os="${secs[$c,ours,slow]}" -v ws="${secs[$c,whole,slow]}" 'BEGIN {
    printf "  (%s) bytes %.2f MB <= fewer of rsync/zsync %.2f MB: %s\n", c, o / 1e6, best / 1e6, (o <= best ? "met" : "MISSED")
    printf "  (%s) bytes %.2f %% of the file <= 3 %%: %s\n", c, 100 * o / size, (o <= 0.03 * size ? "met" : "MISSED")
    printf "  (%s) at 50 MB/s %.1fx faster than the whole download >= 15x: %s\n", c, ws / os, (ws >= 15 * os ? "met" : "MISSED")
  }'
done
awk -v os="${secs[iii,ours,slow]}" -v ws="${secs[iii,whole,slow]}" 'BEGIN {
  printf "  (iii) at 50 MB/s %.3fx the whole download <= 1.05x: %s\n", os / ws, (os <= 1.05 * ws ? "met" : "MISSED")
}'
