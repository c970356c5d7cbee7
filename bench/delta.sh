#!/usr/bin/env bash
# Delta updates against a private nginx on 127.0.0.1: one large file of random
# data installed by the launcher, then four kinds of change, each updated
#   ours   the launcher with the file's chunk index (zrk-publish's default
#          --chunk-min), so the update fetches by delta from the installed files;
#   whole  the launcher with no index (--chunk-min 0): the whole download;
#   zsync  zsyncmake's control file and the zsync client over HTTP from the
#          same nginx, the old file as its seed (-i);
#   rsync  an rsync daemon on 127.0.0.1, syncing onto a copy of the old file at
#          the new name (bytes both ways from --stats);
# beside the changed bytes, the lower bound. Changes: (i) N scattered 4 KiB
# overwrites, (ii) M bytes inserted in the middle, (iii) new content
# throughout, (iv) the file moved to another path (the new release lists it
# there only) with N scattered 4 KiB overwrites of its own.
# Every case runs over up to four links:
#   direct    straight to nginx / the rsync daemon, unlimited;
#   direct50  at 50 MiB/s: the launcher's --max-rate=50M; zsync and rsync
#             through bench/delay_proxy.py with no delay and a 50M link;
#   delay     through bench/delay_proxy.py with a 40 ms round trip, unlimited;
#   delay50   the 40 ms round trip and 50 MiB/s as above.
# Bytes over the wire are nginx's $body_bytes_sent plus $request_length per
# request (index and control file included), from the first link run; times are
# wall clock.
#
#   bench/delta.sh [--size BYTES] [--overwrites N] [--insert BYTES] [--work-dir DIR]
#                  [--cases i,ii,iii,iv] [--links direct,direct50,delay,delay50]
#                  [--delay-only] [--no-delay] [--tools ours,whole,zsync,rsync]
#                  [--rtt MS] [--rate RATE]
#
# --size 1G by default; --overwrites 200; --insert 16M; sizes take K, M, G.
# --delay-only is --links delay,delay50; --no-delay is --links direct,direct50;
# --rtt 40 (milliseconds a round trip); --rate 50M (times 1024²).
# Goals (Linux): (i),(ii) bytes beyond the changed bytes at most half the
# smaller such overhead of rsync and zsync; (iv) at most 1 % of the file; at
# 50 MB/s with the delay (i),(ii),(iv) at least 10x faster than the whole
# download on a processor with SHA instructions, (iii) at most 1.05x the whole
# download; the launcher's peak memory at most 64 MiB above an up-to-date run's.
#
# Needs the linux preset built, nginx, rsync and zsync. The work folder (about
# twelve times --size with every case: the files, the published blobs, the
# installed copy and one run's output) is removed and every server stopped on
# every exit.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size=1G
overwrites=200
insert=16M
work_parent="$root/build"
cases="i,ii,iii,iv"
links="direct,direct50,delay,delay50"
tools="ours,whole,zsync,rsync"
rtt=40
rate=50M
usage="usage: bench/delta.sh [--size BYTES] [--overwrites N] [--insert BYTES] [--work-dir DIR]
  [--cases i,ii,iii,iv] [--links direct,direct50,delay,delay50] [--delay-only] [--no-delay]
  [--tools ours,whole,zsync,rsync] [--rtt MS] [--rate RATE]"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --overwrites) overwrites="$2"; shift 2 ;;
    --insert) insert="$2"; shift 2 ;;
    --work-dir) work_parent="$2"; shift 2 ;;
    --cases) cases="$2"; shift 2 ;;
    --links) links="$2"; shift 2 ;;
    --delay-only) links="delay,delay50"; shift ;;
    --no-delay) links="direct,direct50"; shift ;;
    --tools) tools="$2"; shift 2 ;;
    --rtt) rtt="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
# Sets the array named first to the known names of a comma list, in their
# usual order; refuses any other name.
pick() {  # array name, list, known names...
  local -n picked="$1"
  local list=",$2," known=" ${*:3} " item name
  for item in ${2//,/ }; do
    [[ "$known" == *" $item "* ]] || { echo "delta: unknown name '$item' (one of:${known% })" >&2; exit 2; }
  done
  picked=()
  for name in "${@:3}"; do [[ "$list" == *",$name,"* ]] && picked+=("$name"); done
  [ "${#picked[@]}" -gt 0 ] || { echo "$usage" >&2; exit 2; }
}
case_list=() link_list=() tool_list=()
pick case_list "$cases" i ii iii iv
pick link_list "$links" direct direct50 delay delay50
pick tool_list "$tools" ours whole zsync rsync
has_tool() { [[ " ${tool_list[*]} " == *" $1 "* ]]; }
bytes_of() { numfmt --from=iec "$1"; }
size="$(bytes_of "$size")"
insert="$(bytes_of "$insert")"
rate_bytes="$(bytes_of "$rate")"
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
nginx_pid=""
rsync_pid=""
proxy_pid=""
stop_job() {  # pid
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  ZRK_NGINX_PID="$nginx_pid" zrk_nginx_stop
  stop_job "$rsync_pid"
  stop_job "$proxy_pid"
  rm -rf "$work"
}
trap cleanup EXIT

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
say() { printf '%s\n' "$*"; }
started="$(now)"

# --- the files ----------------------------------------------------------------
# The path of the big file in each case's release.
declare -A target=([i]=big.bin [ii]=big.bin [iii]=big.bin [iv]=data/moved.bin)
say "making a $size-byte file and its changes (${case_list[*]})"
/usr/bin/python3 - "$work" "$size" "$overwrites" "$insert" "${case_list[@]}" <<'EOF'
import os, random, shutil, sys
work, size, overwrites, insert = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
cases = sys.argv[5:]
piece = 64 << 20
def stream(seed, n, out):
    rng = random.Random(seed)
    while n > 0:
        k = min(n, piece)
        out.write(rng.randbytes(k))
        n -= k
def folder(name, inner="big.bin"):
    path = os.path.join(work, name)
    os.makedirs(os.path.dirname(os.path.join(path, inner)), exist_ok=True)
    with open(os.path.join(path, "game"), "wb") as f:
        f.write(b"#!/bin/sh\n")
    return os.path.join(path, inner)
def overwrite(path, seed):
    rng = random.Random(seed)
    with open(path, "r+b") as f:
        for at in sorted(rng.randrange(0, size - 4096) for _ in range(overwrites)):
            f.seek(at); f.write(rng.randbytes(4096))
old = folder("old")
with open(old, "wb") as f:
    stream(1, size, f)
changed = {}
if "i" in cases:  # scattered overwrites
    path = folder("new-i")
    shutil.copyfile(old, path)
    overwrite(path, 2)
    changed["i"] = overwrites * 4096
if "ii" in cases:  # an insertion in the middle
    path = folder("new-ii")
    with open(old, "rb") as src, open(path, "wb") as dst:
        left = size // 2
        while left > 0:
            b = src.read(min(left, piece)); dst.write(b); left -= len(b)
        stream(3, insert, dst)
        shutil.copyfileobj(src, dst, piece)
    changed["ii"] = insert
if "iii" in cases:  # new content throughout
    path = folder("new-iii")
    with open(path, "wb") as f:
        stream(4, size, f)
    changed["iii"] = size
if "iv" in cases:  # moved, with scattered overwrites of its own
    path = folder("new-iv", "data/moved.bin")
    shutil.copyfile(old, path)
    overwrite(path, 5)
    changed["iv"] = overwrites * 4096
with open(os.path.join(work, "changed.txt"), "w") as f:
    for k in cases:
        f.write("%s %d\n" % (k, changed[k]))
EOF

# --- the servers --------------------------------------------------------------
www="$work/www"
mkdir -p "$www/z" "$work/nginx"
export ZRK_NGINX_HTTP_EXTRA="log_format wire '\$body_bytes_sent \$request_length \$status';"
ZRK_NGINX_SERVER_EXTRA="access_log $work/nginx/wire.log wire;" \
  zrk_nginx_start "$work/nginx" "$www"
nginx_port="$ZRK_NGINX_PORT"
nginx_pid="$ZRK_NGINX_PID"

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

# The relay: the round trip and the shared 50M link, in front of both servers.
/usr/bin/python3 "$root/bench/delay_proxy.py" --port-file "$work/proxy.ports" --watch-pid $$ \
  --route "http-delay:$nginx_port:$rtt" --route "http-rate:$nginx_port:0:$rate" \
  --route "http-delay-rate:$nginx_port:$rtt:$rate" \
  --route "rsync-delay:$rsync_port:$rtt" --route "rsync-rate:$rsync_port:0:$rate" \
  --route "rsync-delay-rate:$rsync_port:$rtt:$rate" &
proxy_pid=$!
for _ in $(seq 100); do [ -f "$work/proxy.ports" ] && break; sleep 0.05; done
[ -f "$work/proxy.ports" ] || { echo "delta: the delay proxy did not start" >&2; exit 1; }
proxy_port() { awk -v n="$1" '$1 == n { print $2 }' "$work/proxy.ports"; }

# The port a tool reaches its server through on a link, and the launcher's
# own limit there.
http_port() {  # tool, link
  case "$2" in
    direct) echo "$nginx_port" ;;
    direct50) [ "$1" = zsync ] && proxy_port http-rate || echo "$nginx_port" ;;
    delay) proxy_port http-delay ;;
    delay50) [ "$1" = zsync ] && proxy_port http-delay-rate || proxy_port http-delay ;;
  esac
}
rsync_link_port() {  # link
  case "$1" in
    direct) echo "$rsync_port" ;;
    direct50) proxy_port rsync-rate ;;
    delay) proxy_port rsync-delay ;;
    delay50) proxy_port rsync-delay-rate ;;
  esac
}
launcher_rate_args() {  # link
  case "$1" in *50) echo "--max-rate=$rate" ;; esac
}

wire_log="$work/nginx/wire.log"
log_mark() { [ -f "$wire_log" ] && wc -l <"$wire_log" || echo 0; }
# Bytes of the requests logged after mark: body sent plus request line and headers.
wire_bytes() {  # mark
  tail -n +"$(($1 + 1))" "$wire_log" | awk '{ s += $1 + $2 } END { printf "%d", s }'
}

release() {  # build folder, version, extra args...
  local build="$1" version="$2"
  shift 2
  "$publish" release --site "$www/site" --channel live --version "$version" --exe game \
    --keys "$root/tests/keys/test_trusted_keys.txt" --key "$root/tests/keys/primary.key" \
    --id "$key_id" "$@" "$build" >>"$work/publish.log" 2>&1 ||
    { echo "delta: publishing $version failed:" >&2; tail -20 "$work/publish.log" >&2; exit 1; }
}
run_launcher() {  # install folder, port, extra args...; sets peak_kib to the run's peak resident memory
  local dir="$1" port="$2" rc=0
  shift 2
  /usr/bin/time -f %M -o "$work/peak.txt" \
    "$dir/ZRKLauncher" "--base-url=http://127.0.0.1:$port/site/" --unattended --hidden \
    --no-launch "$@" </dev/null >>"$work/launcher.out" 2>&1 || rc=$?
  peak_kib="$(tail -n 1 "$work/peak.txt")"
  if [ "$rc" -ne 0 ]; then
    echo "delta: the launcher exited with $rc:" >&2
    tail -20 "$dir/.zrk_patch/launcher.log" >&2 || true
    exit 1
  fi
}

say "publishing and installing the first release"
release "$work/old" 1.0
mkdir -p "$work/base"
cp "$launcher" "$work/base/"
run_launcher "$work/base" "$nginx_port"
# The reference for the memory: a run that finds the release up to date.
run_launcher "$work/base" "$nginx_port"
uptodate_kib="$peak_kib"

# What the relay itself can carry: the old file by curl, straight and through
# the delayed link, so a time near it is the relay's limit, not the tool's.
ln "$work/old/big.bin" "$www/ceiling.bin"
curl_secs() { curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$1/ceiling.bin"; }
ceiling_direct="$(curl_secs "$nginx_port")"
ceiling_delay="$(curl_secs "$(proxy_port http-delay)")"
rm -f "$www/ceiling.bin"
# And that it costs what it should: a new connection's first answer two round
# trips (handshake and request), the next request on it one.
echo ping >"$www/ping.txt"
relay_trips="$(curl -s -o /dev/null -o /dev/null -w '%{time_starttransfer} ' \
  "http://127.0.0.1:$(proxy_port http-delay)/ping.txt" "http://127.0.0.1:$(proxy_port http-delay)/ping.txt" |
  awk '{ printf "%.0f ms, then %.0f ms", $1 * 1000, $2 * 1000 }')"
rm -f "$www/ping.txt"

declare -A bytes secs peaks
first_link="${link_list[0]}"
check_file() {  # file, case, tool
  cmp -s "$1" "$work/new-$2/${target[$2]}" || { echo "delta: $2/$3: wrong file" >&2; exit 1; }
}
measure_launcher() {  # case, way, link
  local c="$1" way="$2" link="$3" mark start
  rm -rf "$work/run"
  cp -a "$work/base" "$work/run"
  mark="$(log_mark)"
  start="$(now)"
  # shellcheck disable=SC2046 # the rate argument is one word or none
  run_launcher "$work/run" "$(http_port "$way" "$link")" $(launcher_rate_args "$link")
  secs[$c,$way,$link]="$(elapsed "$start" "$(now)")"
  peaks[$c,$way,$link]="$peak_kib"
  bytes[$c,$way,$link]="$(wire_bytes "$mark")"
  check_file "$work/run/${target[$c]}" "$c" "$way"
  if [ "$way" = ours ] && [ "$link" = "$first_link" ]; then
    grep -o 'delta [0-9a-f]*: fetching.*' "$work/run/.zrk_patch/launcher.log" | sed 's/^delta [0-9a-f]*:/  launcher:/' || true
    # Where the time went: the delta's steps with their times of day.
    grep -E 'update to .*files to replace|delta [0-9a-f]*:|downloaded \+ verified' \
      "$work/run/.zrk_patch/launcher.log" | cut -c12-23,31- | sed 's/^/    /' || true
  fi
  rm -rf "$work/run"
}
measure_zsync() {  # case, link
  local c="$1" link="$2" mark start
  rm -rf "$work/zrun"
  mkdir -p "$work/zrun"
  mark="$(log_mark)"
  start="$(now)"
  (cd "$work/zrun" && zsync -q -i "$work/old/big.bin" -o big.bin \
    "http://127.0.0.1:$(http_port zsync "$link")/z/$c/big.bin.zsync" >/dev/null 2>&1)
  secs[$c,zsync,$link]="$(elapsed "$start" "$(now)")"
  bytes[$c,zsync,$link]="$(wire_bytes "$mark")"
  check_file "$work/zrun/big.bin" "$c" zsync
  rm -rf "$work/zrun"
}
measure_rsync() {  # case, link
  local c="$1" link="$2" start out
  rm -rf "$work/rrun"
  mkdir -p "$work/rrun"
  # rsync is told the move: the old file, copied to the new name, is its basis.
  cp "$work/old/big.bin" "$work/rrun/big.bin"
  start="$(now)"
  out="$(rsync --stats --no-whole-file \
    "rsync://127.0.0.1:$(rsync_link_port "$link")/new/new-$c/${target[$c]}" "$work/rrun/big.bin")"
  secs[$c,rsync,$link]="$(elapsed "$start" "$(now)")"
  bytes[$c,rsync,$link]="$(printf '%s\n' "$out" | awk -F: '/^Total bytes (sent|received)/ { gsub(/[ ,]/, "", $2); s += $2 } END { printf "%d", s }')"
  check_file "$work/rrun/big.bin" "$c" rsync
  rm -rf "$work/rrun"
}

serial=1
for c in "${case_list[@]}"; do
  say "case ($c)"
  if has_tool ours; then
    serial=$((serial + 1))
    release "$work/new-$c" "2.$serial"
    for link in "${link_list[@]}"; do measure_launcher "$c" ours "$link"; done
  fi
  if has_tool whole; then
    serial=$((serial + 1))
    release "$work/new-$c" "2.$serial" --chunk-min 0
    for link in "${link_list[@]}"; do measure_launcher "$c" whole "$link"; done
  fi
  if has_tool zsync; then
    mkdir -p "$www/z/$c"
    cp "$work/new-$c/${target[$c]}" "$www/z/$c/big.bin"
    (cd "$www/z/$c" && zsyncmake -u big.bin -o big.bin.zsync big.bin >/dev/null 2>&1)
    for link in "${link_list[@]}"; do measure_zsync "$c" "$link"; done
    rm -rf "$www/z/$c"
  fi
  if has_tool rsync; then
    for link in "${link_list[@]}"; do measure_rsync "$c" "$link"; done
  fi
done

# --- the tables ---------------------------------------------------------------
sha_ni="$(grep -c sha_ni /proc/cpuinfo || true)"
val() {  # array name, key: the value or "-"
  local -n arr="$1"
  printf '%s' "${arr[$2]:--}"
}
mb() {
  if [ "$1" = - ]; then printf -- -; else awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; fi
}
unit() {  # value, unit: "-" stays bare
  if [ "$1" = - ]; then printf -- -; else printf '%s %s' "$1" "$2"; fi
}
ratio() {
  if [ "$1" = - ] || [ "$2" = - ]; then printf -- -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; fi
}
declare -A link_name=([direct]="unlimited" [direct50]="$rate/s" [delay]="${rtt} ms" [delay50]="${rtt} ms, $rate/s")
say ""
say "file: $size bytes; $(nproc) cores; SHA instructions: $([ "$sha_ni" -gt 0 ] && echo yes || echo no)"
say "relay ceiling: curl of the old file $(awk -v s="$size" -v a="$ceiling_direct" -v b="$ceiling_delay" \
  'BEGIN { printf "at %.0f MB/s straight, %.0f MB/s through", s / a / 1e6, s / b / 1e6 }') the ${rtt} ms relay"
say "relay: first answer on a new connection after $relay_trips on the same one (round trip ${rtt} ms)"
say ""
say "bytes (MB over the wire, index or control file and requests included; $first_link link)"
printf '%-6s %10s %10s %10s %10s %10s\n' case changed ours whole zsync rsync
while read -r c changed; do
  printf '%-6s %10s %10s %10s %10s %10s\n' "($c)" "$(mb "$changed")" \
    "$(mb "$(val bytes "$c,ours,$first_link")")" "$(mb "$(val bytes "$c,whole,$first_link")")" \
    "$(mb "$(val bytes "$c,zsync,$first_link")")" "$(mb "$(val bytes "$c,rsync,$first_link")")"
done <"$work/changed.txt"
# The bytes should not depend on the link; say so where they do (by more than 1 %).
while read -r c _; do
  for way in ours zsync rsync; do
    ref="$(val bytes "$c,$way,$first_link")"
    [ "$ref" = - ] && continue
    for link in "${link_list[@]}"; do
      b="$(val bytes "$c,$way,$link")"
      awk -v a="$b" -v r="$ref" 'BEGIN { exit !(a > 1.01 * r || a < 0.99 * r) }' &&
        say "  ($c) $way: $(mb "$b") MB on the ${link_name[$link]} link"
    done
  done
done <"$work/changed.txt"
say ""
say "times (s)"
printf '%-6s %-16s %8s %8s %8s %8s %11s %10s\n' case link ours whole zsync rsync whole/ours ours_MiB
while read -r c _; do
  for link in "${link_list[@]}"; do
    o="$(val secs "$c,ours,$link")"; w="$(val secs "$c,whole,$link")"
    p="$(val peaks "$c,ours,$link")"
    printf '%-6s %-16s %8s %8s %8s %8s %11s %10s\n' "($c)" "${link_name[$link]}" "$o" "$w" \
      "$(val secs "$c,zsync,$link")" "$(val secs "$c,rsync,$link")" "$(ratio "$w" "$o")" \
      "$([ "$p" = - ] && echo - || echo $((p / 1024)))"
  done
done <"$work/changed.txt"
say "($rate/s = $(mb "$rate_bytes") MB/s: the launcher limited by --max-rate=$rate, zsync and rsync by the relay's link)"
say "launcher peak resident memory: up to date $((uptodate_kib / 1024)) MiB"
for c in "${case_list[@]}"; do
  has_tool whole || continue
  say "  ($c) whole download $(($(val peaks "$c,whole,$first_link") / 1024)) MiB"
done

# The same as a table to paste, the slowest selected link's times.
last_link="${link_list[${#link_list[@]} - 1]}"
say ""
say "| $(numfmt --to=iec "$size") random file | changed | ours | zsync | rsync | ours / whole / zsync / rsync, ${link_name[$last_link]} | ours' peak / up to date |"
say "|---|---|---|---|---|---|---|"
while read -r c changed; do
  p="$(val peaks "$c,ours,$last_link")"
  row="| ($c) | $(unit "$(mb "$changed")" MB) |"
  for way in ours zsync rsync; do row+=" $(unit "$(mb "$(val bytes "$c,$way,$first_link")")" MB) |"; done
  times=()
  for way in ours whole zsync rsync; do times+=("$(unit "$(val secs "$c,$way,$last_link")" s)"); done
  row+=" ${times[0]} / ${times[1]} / ${times[2]} / ${times[3]} |"
  row+=" $([ "$p" = - ] && echo - || echo $((p / 1024))) / $((uptodate_kib / 1024)) MiB |"
  say "$row"
done <"$work/changed.txt"

say ""
say "goals:"
while read -r c changed; do
  o="$(val bytes "$c,ours,$first_link")"
  z="$(val bytes "$c,zsync,$first_link")"
  r="$(val bytes "$c,rsync,$first_link")"
  case "$c" in
    i | ii)
      if [ "$o" != - ] && [ "$z" != - ] && [ "$r" != - ]; then
        awk -v c="$c" -v o="$o" -v z="$z" -v r="$r" -v ch="$changed" 'BEGIN {
          best = (z < r ? z : r) - ch
          printf "  (%s) bytes beyond the changed %.2f MB <= half the smaller of rsync/zsync %.2f MB: %s\n",
            c, (o - ch) / 1e6, best / 2e6, (o - ch <= best / 2 ? "met" : "MISSED")
        }'
      fi ;;
    iv)
      [ "$o" = - ] || awk -v o="$o" -v size="$size" 'BEGIN {
        printf "  (iv) bytes %.2f %% of the file <= 1 %%: %s\n", 100 * o / size, (o <= 0.01 * size ? "met" : "MISSED")
      }' ;;
  esac
  os="$(val secs "$c,ours,delay50")"; ws="$(val secs "$c,whole,delay50")"
  if [ "$os" != - ] && [ "$ws" != - ]; then
    if [ "$c" = iii ]; then
      awk -v os="$os" -v ws="$ws" -v l="${link_name[delay50]}" 'BEGIN {
        printf "  (iii) at %s %.3fx the whole download <= 1.05x: %s\n", l, os / ws, (os <= 1.05 * ws ? "met" : "MISSED")
      }'
    else
      awk -v c="$c" -v os="$os" -v ws="$ws" -v l="${link_name[delay50]}" -v sha="$sha_ni" 'BEGIN {
        printf "  (%s) at %s %.1fx faster than the whole download >= 10x (with SHA instructions): %s\n",
          c, l, ws / os, (sha == 0 ? "reported (no SHA instructions)" : (ws >= 10 * os ? "met" : "MISSED"))
      }'
    fi
  fi
  for link in "${link_list[@]}"; do
    p="$(val peaks "$c,ours,$link")"
    [ "$p" = - ] && continue
    if [ "$p" -gt $((uptodate_kib + 65536)) ]; then
      say "  ($c) peak memory $((p / 1024)) MiB on the ${link_name[$link]} link > up to date + 64 MiB: MISSED"
    fi
  done
done <"$work/changed.txt"
say "  (peak memory within 64 MiB of an up-to-date run unless said above)"
say ""
say "whole bench: $(elapsed "$started" "$(now)") s"
