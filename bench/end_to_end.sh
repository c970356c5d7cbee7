#!/usr/bin/env bash
# End-to-end benchmark of the launcher against a private nginx on 127.0.0.1,
# each side measured against a reference tool in the same run:
#
# (a) first install of a large release (default 2 GiB in 500 files of mixed
#     sizes; --no-launch --unattended --hidden: manifest fetch, signature,
#     download with verification, staging and install all count) against three
#     parallel curl processes downloading the same blobs to disk followed by
#     a sync of the files they wrote (no hashing, no install; the launcher
#     flushes every blob, curl does not): a throughput ratio, launcher /
#     (curl + sync). Goal on Linux: >= 0.9. The plain curl figure and three
#     openssl dgst processes over the blobs are printed as further bounds.
# (b) up-to-date start of a many-file install (default 20,000 files; manifest
#     and signature fetch included, --no-launch, hash cache warm) against
#     `find DIR -type f -printf '%s %T@\n'` over the same folder: a time
#     ratio, launcher / find. Goal on Linux: <= 3.
# Best of --runs for every figure.
#
#   bench/end_to_end.sh [--size BYTES] [--files N] [--check-files N]
#                       [--check-size BYTES] [--runs N] [--wine] [--work-dir DIR]
#
# --size, --files        release of (a) (default 2G and 500; 200M and 50 with --wine)
# --check-files          files of (b) (default 20000; 2000 with --wine)
# --check-size           their total size (default 200M; 20M with --wine)
# --runs                 runs of every side, the best counts (default 3)
# --wine                 build/windows/bin/ZRKLauncher.exe under Wine instead of the
#                        Linux launcher; starts a virtual display and a Wine prefix
#                        of its own (figures are reported, not judged)
# --work-dir DIR         parent of the temporary work folder (default: build/, on
#                        the same disk as the repository)
# Sizes take the suffixes K, M, G (powers of 1024).
#
# Needs the linux preset built (zrk-publish, ZRKLauncher; the default build trusts
# the test keys in tests/keys), and for --wine also the windows preset. The work
# folder (several times --size) is removed and nginx stopped on every exit.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size=""
files=""
check_files=""
check_size=""
runs=3
wine_mode=0
work_parent="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$(numfmt --from=iec "$2")"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --check-files) check_files="$2"; shift 2 ;;
    --check-size) check_size="$(numfmt --from=iec "$2")"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --wine) wine_mode=1; shift ;;
    --work-dir) work_parent="$2"; shift 2 ;;
    -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "end_to_end: unknown option \"$1\"" >&2; exit 2 ;;
  esac
done
if [ "$wine_mode" = 1 ]; then
  : "${size:=$((200 << 20))}" "${files:=50}" "${check_files:=2000}" "${check_size:=$((20 << 20))}"
  target=windows
  launcher_name=ZRKLauncher.exe
  exe_name=game.exe
else
  : "${size:=$((2 << 30))}" "${files:=500}" "${check_files:=20000}" "${check_size:=$((200 << 20))}"
  target=linux
  launcher_name=ZRKLauncher
  exe_name=game
fi
publish="$root/build/linux/bin/zrk-publish"
launcher="$root/build/$target/bin/$launcher_name"
for program in "$publish" "$launcher"; do
  [ -f "$program" ] || { echo "end_to_end: $program is missing (build its preset)" >&2; exit 1; }
done
key_id="$(awk '$1 == "primary" { print $2 }' "$root/tests/keys/test_trusted_keys.txt")"

if [ "$wine_mode" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  # The launcher creates its window even with --hidden: Wine needs a display.
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" --wine --size "$size" \
    --files "$files" --check-files "$check_files" --check-size "$check_size" --runs "$runs" \
    --work-dir "$work_parent"
fi

mkdir -p "$work_parent"
work="$(mktemp -d "$work_parent/bench-e2e.XXXXXX")"
wine_started=0
keepalive_pid=""
# shellcheck source=bench/lib_nginx.sh
source "$root/bench/lib_nginx.sh"
cleanup() {
  zrk_nginx_stop
  if [ -n "$keepalive_pid" ]; then kill "$keepalive_pid" 2>/dev/null || true; fi
  if [ "$wine_started" = 1 ]; then zrk_wine_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
speed() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
say() { printf '%s\n' "$*"; }

if [ "$wine_mode" = 1 ]; then
  # shellcheck source=scripts/wine-env.sh
  source "$root/scripts/wine-env.sh"
  say "starting a Wine prefix in the work folder (the first start takes a while)"
  zrk_wine_start "$work/wine"
  wine_started=1
  # Wine's desktop process ends when no window is left, and the next start
  # then stalls for seconds; one idle window keeps it for the whole run.
  wine notepad >/dev/null 2>&1 &
  keepalive_pid=$!
fi

# --- the releases -------------------------------------------------------------
www="$work/www"
mkdir -p "$www" "$work/nginx"
make_release() {  # name, files, bytes, seed
  local name="$1"
  local start
  start="$(now)"
  /usr/bin/python3 "$root/bench/make_tree.py" "$work/build-$name" --files "$2" --size "$3" \
    --exe "$exe_name" --seed "$4" >/dev/null
  "$publish" release --site "$www/$name" --channel live --version 1.0 --exe "$exe_name" \
    --keys "$root/tests/keys/test_trusted_keys.txt" --key "$root/tests/keys/primary.key" \
    --id "$key_id" "$work/build-$name" >"$work/publish-$name.log" 2>&1 ||
    { echo "end_to_end: publishing $name failed:" >&2; cat "$work/publish-$name.log" >&2; exit 1; }
  say "release $name: $2 files, $(mib "$3") MiB, made and published in $(elapsed "$start" "$(now)") s"
}
make_release a "$files" "$size" 1
make_release b "$check_files" "$check_size" 2

zrk_nginx_start "$work/nginx" "$www"
base="http://127.0.0.1:$ZRK_NGINX_PORT"
say "nginx on 127.0.0.1:$ZRK_NGINX_PORT"

launcher_cmd() {  # install folder: prints nothing, sets the command array
  if [ "$wine_mode" = 1 ]; then cmd=(wine "$1/$launcher_name"); else cmd=("$1/$launcher_name"); fi
}
fresh_install() {  # folder
  rm -rf "$1"
  mkdir -p "$1"
  cp "$launcher" "$1/"
}
run_launcher() {  # install folder, base URL; prints the seconds it took
  local install="$1" url="$2" start rc=0 cmd
  launcher_cmd "$install"
  start="$(now)"
  "${cmd[@]}" "--base-url=$url" --unattended --hidden --no-launch \
    </dev/null >>"$work/launcher.out" 2>&1 || rc=$?
  local took
  took="$(elapsed "$start" "$(now)")"
  if [ "$rc" -ne 0 ]; then
    echo "end_to_end: the launcher exited with $rc in $install:" >&2
    cat "$install/.zrk_patch/last_result.txt" >&2 2>/dev/null || true
    tail -20 "$install/.zrk_patch/launcher.log" >&2 2>/dev/null || true
    exit 1
  fi
  echo "$took"
}
same_tree() {  # build folder, install folder: the install holds exactly the build
  if ! diff -rq --exclude=.zrk_patch --exclude="$launcher_name" "$1" "$2" >"$work/diff.txt"; then
    echo "end_to_end: the install in $2 differs from the release:" >&2
    head -20 "$work/diff.txt" >&2
    exit 1
  fi
}

# --- (a) first install against three curl processes ---------------------------
# The blobs, largest first, dealt to the least loaded of three lists: the
# launcher's pool also starts the largest first, three at a time. Besides the
# curl figure that the goal is set against, two bounds show where a miss comes
# from: the same curl runs followed by a sync of the files they wrote (the
# launcher flushes every blob to disk; curl leaves its data in the page cache),
# and three `openssl dgst -sha256` processes (the launcher's hash library) over
# the same blobs from the page cache (no verified download can beat the hash).
find "$www/a/files" -type f -printf '%s %f\n' | sort -rn |
  awk -v dir="$work/curl" -v url="$base/a/files/" -v files="$www/a/files" '
  { best = 0; for (i = 1; i < 3; i++) if (load[i] < load[best]) best = i
    load[best] += $1
    printf "url = \"%s%s\"\noutput = \"%s/%s\"\n", url, $2, dir, $2 > (dir "-list" best ".txt")
    print files "/" $2 > (dir "-hash" best ".txt") }'
blob_bytes="$(find "$www/a/files" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
blob_count="$(find "$www/a/files" -type f | wc -l)"

best_curl=""
best_synced=""
best_hash=""
best_install=""
install_a="$work/install-a"
for run in $(seq "$runs"); do
  rm -rf "$work/curl"; mkdir -p "$work/curl"; sync
  start="$(now)"
  pids=()
  for list in 0 1 2; do
    [ -f "$work/curl-list$list.txt" ] || continue
    curl -sS --fail -K "$work/curl-list$list.txt" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || { echo "end_to_end: curl failed" >&2; exit 1; }; done
  curl_time="$(elapsed "$start" "$(now)")"
  # Only curl's own files: a plain sync would also wait for everyone else's.
  find "$work/curl" -type f -exec sync {} +
  synced_time="$(elapsed "$start" "$(now)")"
  got="$(find "$work/curl" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
  [ "$got" = "$blob_bytes" ] || { echo "end_to_end: curl wrote $got of $blob_bytes bytes" >&2; exit 1; }
  rm -rf "$work/curl"

  start="$(now)"
  pids=()
  for list in 0 1 2; do
    [ -f "$work/curl-hash$list.txt" ] || continue
    xargs -d '\n' openssl dgst -sha256 <"$work/curl-hash$list.txt" >/dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || { echo "end_to_end: openssl dgst failed" >&2; exit 1; }; done
  hash_time="$(elapsed "$start" "$(now)")"

  fresh_install "$install_a"; sync
  install_time="$(run_launcher "$install_a" "$base/a/")"
  if [ "$run" = 1 ]; then same_tree "$work/build-a" "$install_a"; fi
  if [ -z "$best_install" ] || [ "$(smaller "$best_install" "$install_time")" = "$install_time" ]; then
    cp "$install_a/.zrk_patch/launcher.log" "$work/best-install.log"
  fi
  best_curl="$(smaller "$best_curl" "$curl_time")"
  best_synced="$(smaller "$best_synced" "$synced_time")"
  best_hash="$(smaller "$best_hash" "$hash_time")"
  best_install="$(smaller "$best_install" "$install_time")"
  say "(a) run $run: 3 x curl $curl_time s ($synced_time s with sync), 3 x openssl dgst $hash_time s," \
      "launcher first install $install_time s"
  rm -rf "$install_a"
done
rm -rf "$work/build-a"

# --- (b) up-to-date start against find ----------------------------------------
install_b="$work/install-b"
fresh_install "$install_b"
first_b="$(run_launcher "$install_b" "$base/b/")"
same_tree "$work/build-b" "$install_b"
rm -rf "$work/build-b"
run_launcher "$install_b" "$base/b/" >/dev/null  # the warm-up run
say "(b) first install of $check_files files: $first_b s (not part of the ratio)"
best_find=""
best_check=""
for run in $(seq "$runs"); do
  start="$(now)"
  find "$install_b" -type f -printf '%s %T@\n' >/dev/null
  find_time="$(elapsed "$start" "$(now)")"
  check_time="$(run_launcher "$install_b" "$base/b/")"
  best_find="$(smaller "$best_find" "$find_time")"
  best_check="$(smaller "$best_check" "$check_time")"
  say "(b) run $run: find $find_time s, launcher up to date $check_time s"
done
# An up-to-date run reads no content and downloads nothing: make sure the last
# run (its log section starts with the version line) was one.
last_run="$(awk '/ZRKLAUNCHER-VERSION:/ { n = 0 } { line[++n] = $0 } END { for (i = 1; i <= n; i++) print line[i] }' \
  "$install_b/.zrk_patch/launcher.log")"
if grep -q 'downloaded + verified\|checking [0-9]* installed files' <<<"$last_run"; then
  echo "end_to_end: the last run of (b) was not an up-to-date start:" >&2
  echo "$last_run" >&2
  exit 1
fi

# --- where the time went -------------------------------------------------------
breakdown() {  # title, log text file: its lines with the seconds since the first
  say ""
  say "$1, from its launcher.log (seconds since the first line):"
  awk '
    function t(line,  h) { split(substr(line, 12, 12), h, ":"); return h[1] * 3600 + h[2] * 60 + h[3] }
    NR == 1 { t0 = t($0) }
    /downloaded \+ verified|blob [0-9a-f]* already staged/ { if (!first_dl) first_dl = t($0); last_dl = t($0); next }
    { printf "  %7.3f  %s\n", t($0) - t0, substr($0, 33) }
    END { if (first_dl) printf "  (first blob verified at %.3f s, last at %.3f s)\n", first_dl - t0, last_dl - t0 }' "$2"
}
breakdown "best first install (a)" "$work/best-install.log"
echo "$last_run" >"$work/check.log"
breakdown "last up-to-date start (b)" "$work/check.log"

# --- the table ----------------------------------------------------------------
ratio_a="$(awk -v c="$best_synced" -v l="$best_install" 'BEGIN { printf "%.2f", c / l }')"
ratio_b="$(awk -v f="$best_find" -v l="$best_check" 'BEGIN { printf "%.2f", l / f }')"
if [ "$wine_mode" = 1 ]; then
  verdict_a="(reported only)"; verdict_b="(reported only)"
else
  verdict_a="$(awk -v r="$ratio_a" 'BEGIN { print (r >= 0.9) ? "met" : "MISSED" }')"
  verdict_b="$(awk -v r="$ratio_b" 'BEGIN { print (r <= 3) ? "met" : "MISSED" }')"
fi
say ""
say "end-to-end benchmark, $target launcher, best of $runs"
printf '%-44s %-22s %-22s %-7s %s\n' "measure" "reference" "launcher" "ratio" "goal"
printf '%-44s %-22s %-22s %-7s %s\n' \
  "(a) first install, $blob_count blobs, $(mib "$blob_bytes") MiB" \
  "3 x curl + sync $(speed "$blob_bytes" "$best_synced") MiB/s" \
  "$(speed "$blob_bytes" "$best_install") MiB/s ($best_install s)" \
  "$ratio_a" ">= 0.9 $verdict_a"
for bound in "3 x curl, no sync:$best_curl" "3 x openssl dgst:$best_hash"; do
  printf '%-44s %-22s %-22s %-7s %s\n' "    its bound: ${bound%%:*}" \
    "$(speed "$blob_bytes" "${bound##*:}") MiB/s" "" \
    "$(awk -v c="${bound##*:}" -v l="$best_install" 'BEGIN { printf "%.2f", c / l }')" ""
done
printf '%-44s %-22s %-22s %-7s %s\n' \
  "(b) up-to-date start, $((check_files + 1)) files" \
  "find $best_find s" "$best_check s" "$ratio_b" "<= 3 $verdict_b"
