#!/usr/bin/env bash
# The installed-file check at full length: `--repair --no-launch --unattended
# --hidden` over an installed release (manifest fetch and signature from a
# private nginx on 127.0.0.1 included; nothing to download), against
#
#   find DIR -type f -print0 | xargs -0 -P $(nproc) -n 8 openssl dgst -sha256
#
# over the same game files (DIR: the release's data folder), as a throughput
# ratio, launcher / xargs. Two releases: (L) large, default 2 GiB in 500
# files of mixed sizes; (S) many small files, default 20,000 in 200 MiB.
# Three settings:
#   warm  page cache warm;                              goal >= 0.7
#   cold  caches dropped before every run (root only);  goal >= 0.9
#   one   warm, both sides under `taskset -c 0`, against the same pipeline
#         without -P (openssl dgst on one core);         goal >= 0.95
# The two sides run in alternating rounds (other work on the machine reaches
# both); the best of --runs counts, the median is printed beside it.
#
#   bench/repair.sh [--size BYTES] [--files N] [--small-files N]
#                   [--small-size BYTES] [--runs N] [--work-dir DIR]
#                   [--only "L S"] [--settings "warm cold one"] [--launcher PATH]
#
# --only and --settings pick releases and settings (default: all of them);
# --launcher measures another build of the launcher (the release is still
# installed by build/linux/bin/ZRKLauncher).
# Sizes take the suffixes K, M, G (powers of 1024). Needs the linux preset
# built (zrk-publish, ZRKLauncher trusting the test keys). The work folder
# (about twice the sizes) lies below build/ unless --work-dir says otherwise;
# it is removed, and nginx stopped, on every exit.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size=$((2 << 30))
files=500
small_files=20000
small_size=$((200 << 20))
runs=3
work_parent="$root/build"
only="L S"
settings="warm cold one"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$(numfmt --from=iec "$2")"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --small-files) small_files="$2"; shift 2 ;;
    --small-size) small_size="$(numfmt --from=iec "$2")"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --work-dir) work_parent="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --settings) settings="$2"; shift 2 ;;
    --launcher) measured="$(realpath "$2")"; shift 2 ;;
    -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "repair: unknown option \"$1\"" >&2; exit 2 ;;
  esac
done
publish="$root/build/linux/bin/zrk-publish"
launcher="$root/build/linux/bin/ZRKLauncher"
measured="${measured:-$launcher}"
for program in "$publish" "$launcher"; do
  [ -f "$program" ] || { echo "repair: $program is missing (build the linux preset)" >&2; exit 1; }
done
key_id="$(awk '$1 == "primary" { print $2 }' "$root/tests/keys/test_trusted_keys.txt")"
cores="$(nproc)"
sha_ni="no"
if grep -q sha_ni /proc/cpuinfo; then sha_ni="yes"; fi
can_drop=0
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then can_drop=1; fi

mkdir -p "$work_parent"
work="$(mktemp -d "$work_parent/bench-repair.XXXXXX")"
# shellcheck source=bench/lib_nginx.sh
source "$root/bench/lib_nginx.sh"
cleanup() {
  zrk_nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
say() { printf '%s\n' "$*"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
best_of() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
median_of() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

www="$work/www"
mkdir -p "$www" "$work/nginx"
zrk_nginx_start "$work/nginx" "$www"
base="http://127.0.0.1:$ZRK_NGINX_PORT"

run_launcher() {  # install folder, base URL, command prefix...: prints the seconds
  local install="$1" url="$2" start rc=0 took
  shift 2
  start="$(now)"
  "$@" "$install/ZRKLauncher" "--base-url=$url" --unattended --hidden --no-launch --repair \
    </dev/null >>"$work/launcher.out" 2>&1 || rc=$?
  took="$(elapsed "$start" "$(now)")"
  if [ "$rc" -ne 0 ]; then
    echo "repair: the launcher exited with $rc in $install:" >&2
    tail -20 "$install/.zrk_patch/launcher.log" >&2 2>/dev/null || true
    exit 1
  fi
  # A repair over an intact install hashes every file and downloads nothing.
  local last
  last="$(awk '/ZRKLAUNCHER-VERSION:/ { n = 0 } { line[++n] = $0 } END { for (i = 1; i <= n; i++) print line[i] }' \
    "$install/.zrk_patch/launcher.log")"
  if ! grep -q 'checking [0-9]* installed files' <<<"$last" || grep -q 'downloaded + verified' <<<"$last"; then
    echo "repair: the run in $install was not a full check of an intact install:" >&2
    echo "$last" >&2
    exit 1
  fi
  echo "$took"
}
run_xargs() {  # data folder, parallel (1 or more), command prefix...: prints the seconds
  local dir="$1" parallel="$2" start
  shift 2
  start="$(now)"
  find "$dir" -type f -print0 | "$@" xargs -0 -P "$parallel" -n 8 openssl dgst -sha256 >/dev/null
  elapsed "$start" "$(now)"
}

declare -a table=()
measure() {  # name, files, bytes, seed
  local name="$1" count="$2" bytes="$3" seed="$4"
  /usr/bin/python3 "$root/bench/make_tree.py" "$work/build-$name" --files "$count" --size "$bytes" \
    --seed "$seed" >/dev/null
  "$publish" release --site "$www/$name" --channel live --version 1.0 --exe game \
    --keys "$root/tests/keys/test_trusted_keys.txt" --key "$root/tests/keys/primary.key" \
    --id "$key_id" "$work/build-$name" >"$work/publish-$name.log" 2>&1 ||
    { echo "repair: publishing $name failed:" >&2; cat "$work/publish-$name.log" >&2; exit 1; }
  rm -rf "$work/build-$name"
  local install="$work/install-$name"
  mkdir -p "$install"
  cp "$launcher" "$install/"
  "$install/ZRKLauncher" "--base-url=$base/$name/" --unattended --hidden --no-launch \
    </dev/null >>"$work/launcher.out" 2>&1 ||
    { echo "repair: installing $name failed" >&2; tail -20 "$install/.zrk_patch/launcher.log" >&2; exit 1; }
  rm -rf "$www/$name/files"  # a repair of an intact install downloads nothing
  cp "$measured" "$install/ZRKLauncher"
  local data="$install/data"
  local data_bytes
  data_bytes="$(find "$data" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
  say "($name) $count files, $(mib "$data_bytes") MiB installed"

  local setting goal ours refs zrk ref t
  for setting in $settings; do
    if [ "$setting" = cold ] && [ "$can_drop" = 0 ]; then
      say "($name) cold: skipped (dropping the page cache needs root)"
      continue
    fi
    ours=""; refs=""
    if [ "$setting" != cold ]; then  # warm-up of both sides
      run_xargs "$data" "$cores" >/dev/null
      run_launcher "$install" "$base/$name/" >/dev/null
    fi
    for run in $(seq "$runs"); do
      case "$setting" in
        warm) ref="$(run_xargs "$data" "$cores")"
              zrk="$(run_launcher "$install" "$base/$name/")" ;;
        cold) drop_caches; ref="$(run_xargs "$data" "$cores")"
              drop_caches; zrk="$(run_launcher "$install" "$base/$name/")" ;;
        one)  ref="$(run_xargs "$data" 1 taskset -c 0)"
              zrk="$(run_launcher "$install" "$base/$name/" taskset -c 0)" ;;
      esac
      say "($name) $setting run $run: xargs openssl $ref s, launcher --repair $zrk s"
      ours="$ours $zrk"; refs="$refs $ref"
    done
    case "$setting" in warm) goal=0.7 ;; cold) goal=0.9 ;; one) goal=0.95 ;; esac
    local best_zrk best_ref med_zrk med_ref ratio med_ratio verdict
    best_zrk="$(best_of <<<"$ours")"; best_ref="$(best_of <<<"$refs")"
    med_zrk="$(median_of <<<"$ours")"; med_ref="$(median_of <<<"$refs")"
    ratio="$(awk -v r="$best_ref" -v z="$best_zrk" 'BEGIN { printf "%.2f", r / z }')"
    med_ratio="$(awk -v r="$med_ref" -v z="$med_zrk" 'BEGIN { printf "%.2f", r / z }')"
    verdict="$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r >= g) ? "met" : "MISSED" }')"
    table+=("$(printf '%-30s %-24s %-24s %-6s %-6s %s' "($name) $count files, $setting" \
      "$(awk -v b="$data_bytes" -v t="$best_ref" 'BEGIN { printf "%.0f MiB/s (%s s)", b / 1048576 / t, t }')" \
      "$(awk -v b="$data_bytes" -v t="$best_zrk" 'BEGIN { printf "%.0f MiB/s (%s s)", b / 1048576 / t, t }')" \
      "$ratio" "$med_ratio" ">= $goal $verdict")")
  done
  rm -rf "$install"
}

say "machine: $cores processors, SHA instructions: $sha_ni"
for release in $only; do
  case "$release" in
    L) measure L "$files" "$size" 1 ;;
    S) measure S "$small_files" "$small_size" 2 ;;
    *) echo "repair: unknown release \"$release\" (L or S)" >&2; exit 2 ;;
  esac
done

say ""
say "repair benchmark, best of $runs (median ratio beside it); reference: xargs -P $cores -n 8 openssl dgst -sha256 (one: -P 1 under taskset -c 0)"
printf '%-30s %-24s %-24s %-6s %-6s %s\n' "measure" "reference" "launcher --repair" "ratio" "median" "goal"
for line in "${table[@]}"; do say "$line"; done
