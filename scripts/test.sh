#!/usr/bin/env bash
# Runs every test suite: installs what is missing, builds linux, linux-asan,
# linux-tsan, windows, the release presets (and the fuzzers), runs the unit tests natively, under
# ASan/UBSan, under TSan and under Wine, the end-to-end tests and short fuzzer
# runs. Ends with one summary line per suite; exits non-zero when any suite
# failed.
#
# --quick: the local loop: checks the format, builds linux only and runs its
# unit tests (with a short crash-safety kill loop), the publisher tests and the
# end-to-end tests on Linux. The full run also runs clang-tidy over src/.
set -uo pipefail

quick=0
case "${1-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Build jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (a shared machine), else every
# core; ctest's jobs follow CTEST_PARALLEL_LEVEL, else the build's.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
test_jobs="${CTEST_PARALLEL_LEVEL:-$jobs}"
results=()
failed=0

record() {  # name, status[, seconds]
  results+=("$(printf '%-32s %-7s %s' "$1" "$2" "${3:+${3} s}")")
  if [ "$2" != "passed" ]; then failed=1; fi
}

run_suite() {  # name, command...
  local name="$1"; shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then record "$name" passed $((SECONDS - start)); else record "$name" FAILED $((SECONDS - start)); fi
}

bash scripts/setup-deps.sh || { echo "setup-deps failed"; exit 1; }

build_preset() {  # preset[, target...]: the sanitizer and fuzz trees build only what they run
  local preset="$1"; shift
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}

summary() {
  echo
  echo "=== summary"
  printf '%s\n' "${results[@]}"
  exit $failed
}

if [ "$quick" = 1 ]; then
  export ZRK_CRASH_SAFETY_SECONDS="${ZRK_CRASH_SAFETY_SECONDS:-3}"
  run_suite "format" scripts/format.sh --check
  run_suite "build linux" build_preset linux
  run_suite "unit linux" ctest --test-dir build/linux -j "$test_jobs" --output-on-failure --timeout 600
  run_suite "publish" /usr/bin/python3 -m pytest -q tests/publish -p no:cacheprovider
  run_suite "e2e linux" env ZRK_E2E_TARGET=linux /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider
  summary
fi

run_suite "format" scripts/format.sh --check
run_suite "build linux" build_preset linux
run_suite "build linux-asan" build_preset linux-asan zrk_unit_tests zrk_publish_unit_tests
run_suite "build windows" build_preset windows
run_suite "clang-tidy" scripts/tidy.sh

# The launchers a studio ships: the release presets, built by the shipping
# recipe of docs/PUBLISHING.md exactly as it stands, with keys made for this
# run in a temporary home folder. Their e2e happy paths run further down.
ship_home="$(mktemp -d)"
ship_keys="$ship_home/zrk-keys"
shipping_recipe() {
  sed -n '/^<!-- shipping recipe/,/^<!-- end of shipping recipe/p' docs/PUBLISHING.md |
    sed -n '/^```sh$/,/^```$/p' | sed '1d;$d'
}
run_recipe() {
  local recipe
  recipe="$(shipping_recipe)"
  [ -n "$recipe" ] || { echo "no shipping recipe in docs/PUBLISHING.md"; return 1; }
  env HOME="$ship_home" PATH="$root/build/linux/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash -euo pipefail -c "$recipe"
}
build_linux_release() {
  cmake --preset linux-release -DZRK_TRUSTED_KEYS="$ship_keys/trusted_keys.txt" >/dev/null &&
    cmake --build --preset linux-release -j "$jobs"
}
# A release preset refuses to configure without its own keys, with the test
# keys, and with ZRK_ALLOW_TEST_KEYS=ON, and names the setting.
release_refusals() {
  local dir rc=0 out preset i
  dir="$(mktemp -d)"
  local -a args=("" "-DZRK_TRUSTED_KEYS=$root/tests/keys/test_trusted_keys.txt"
                 "-DZRK_TRUSTED_KEYS=$ship_keys/trusted_keys.txt -DZRK_ALLOW_TEST_KEYS=ON")
  local -a says=("ZRK_TRUSTED_KEYS is not set" "ZRK_TRUSTED_KEYS names the committed test keys"
                 "ZRK_ALLOW_TEST_KEYS=ON is refused")
  for preset in linux-release windows-release; do
    for i in 0 1 2; do
      rm -rf "$dir/b"
      # shellcheck disable=SC2086
      if out="$(cmake --preset "$preset" -B "$dir/b" ${args[$i]} 2>&1)"; then
        echo "$preset ${args[$i]}: configured, but must be refused"; rc=1
      elif ! tr '\n' ' ' <<<"$out" | tr -s ' ' | grep -qF "${says[$i]}"; then
        echo "$preset ${args[$i]}: refused without saying \"${says[$i]}\":"; echo "$out"; rc=1
      fi
    done
  done
  rm -rf "$dir"
  return $rc
}
run_suite "shipping recipe (windows-release)" run_recipe
run_suite "build linux-release" build_linux_release
run_suite "release presets refuse test keys" release_refusals
# The happy paths against a release launcher: a first install and an update
# (plain HTTP and HTTPS), and no test-key warning.
release_e2e=(-k "test_first_install_downloads_everything or test_first_install_and_update_over_https or test_key_warning")


export ZRK_CRASH_SAFETY_SECONDS=20
run_suite "unit linux" ctest --test-dir build/linux -j "$test_jobs" --output-on-failure --timeout 600
run_suite "publish" /usr/bin/python3 -m pytest -q tests/publish -p no:cacheprovider

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite "unit linux-asan" ctest --test-dir build/linux-asan -j "$test_jobs" --output-on-failure --timeout 900

# The parallel download, the worker hand-shakes and the shared HTTP session
# are where threads meet; ThreadSanitizer runs the unit tests over them.
run_suite "build linux-tsan" build_preset linux-tsan zrk_unit_tests zrk_publish_unit_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite "unit linux-tsan" ctest --test-dir build/linux-tsan -j "$test_jobs" --output-on-failure --timeout 900

# One virtual display and one Wine prefix for every Windows suite of this run:
# Wine needs a display even for hidden windows, and a persistent wineserver
# keeps each start of a test program fast.
start_display() {
  local fd_file="$1"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 600); do  # up to a minute: a loaded machine starts Xvfb slowly
    [ -s "$fd_file" ] && break
    sleep 0.1
  done
  [ -s "$fd_file" ] || return 1
  export DISPLAY=":$(head -n1 "$fd_file")"
}

wine_run_dir="$(mktemp -d)"
saved_tmpdir="${TMPDIR-}"
xvfb_pid=""
if start_display "$wine_run_dir/display"; then
  # shellcheck source=scripts/wine-env.sh
  source scripts/wine-env.sh
  zrk_wine_start "$wine_run_dir"
  run_suite "unit windows (wine)" ctest --test-dir build/windows -j "$test_jobs" --output-on-failure --timeout 900
  if ls tests/e2e/test_*.py >/dev/null 2>&1; then
    run_suite "e2e windows (wine)" env ZRK_E2E_TARGET=windows /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider
  fi
  # The upload block of docs/PUBLISHING.md against an S3-compatible server
  # (setup-deps installs it from npm); about 40 s under Wine.
  run_suite "object store windows (wine)" env ZRK_E2E_TARGET=windows /usr/bin/python3 -m pytest -q tests/objectstore -p no:cacheprovider
  run_suite "e2e windows-release (wine)" env ZRK_E2E_TARGET=windows ZRK_E2E_PRESET=windows-release \
    ZRK_E2E_KEYS_DIR="$ship_keys" /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider "${release_e2e[@]}"
  if ls tests/gui/test_*.py >/dev/null 2>&1; then
    run_suite "gui windows (wine)" /usr/bin/python3 -m pytest -q tests/gui -p no:cacheprovider
  fi
  zrk_wine_stop
  unset WINEPREFIX DISPLAY
else
  record "windows suites (no display)" FAILED
fi
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
if [ -n "$saved_tmpdir" ]; then export TMPDIR="$saved_tmpdir"; else unset TMPDIR; fi
rm -rf "$wine_run_dir"

if ls tests/e2e/test_*.py >/dev/null 2>&1; then
  run_suite "e2e linux" env ZRK_E2E_TARGET=linux /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider
  run_suite "object store linux" env ZRK_E2E_TARGET=linux /usr/bin/python3 -m pytest -q tests/objectstore -p no:cacheprovider
  run_suite "e2e linux-release" env ZRK_E2E_TARGET=linux ZRK_E2E_PRESET=linux-release \
    ZRK_E2E_KEYS_DIR="$ship_keys" /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider "${release_e2e[@]}"  # A studio's build for another game: its product name in the manifest check
  # and the texts, its default program in the fallback.
  product_build() {
    cmake --preset linux -B build/linux-product -DZRK_PRODUCT="Sky Forge" \
      -DZRK_DEFAULT_PROGRAM=bin/forge >/dev/null &&
      cmake --build build/linux-product -j "$jobs" --target ZRKLauncher
  }
  run_suite "build linux-product" product_build
  run_suite "e2e linux-product" env ZRK_E2E_TARGET=linux ZRK_E2E_PRESET=linux-product \
    ZRK_E2E_PRODUCT="Sky Forge" ZRK_E2E_DEFAULT_PROGRAM=bin/forge \
    /usr/bin/python3 -m pytest -q tests/e2e/test_product.py -p no:cacheprovider
fi
rm -rf "$ship_home"

if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  run_suite "build fuzz" build_preset fuzz fuzzers
  for f in build/fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    corpus="fuzz/corpus/${name#fuzz_}"
    work="$(mktemp -d)"
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    run_suite "fuzz $name (20 s)" "$f" -max_total_time=20 -rss_limit_mb=2048 -timeout=10 "$work"
    rm -rf "$work"
  done
fi

summary
