#!/usr/bin/env bash
# Runs every test suite: installs what is missing, builds linux, linux-asan,
# linux-tsan, windows, the release presets (and the fuzzers), runs the unit tests natively, under
# ASan/UBSan, under TSan and under Wine, the end-to-end tests and short fuzzer
# runs. Ends with one summary line per suite; exits non-zero when any suite
# failed.
#
# --quick: the local loop: checks the format and the layering, builds linux only and runs its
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
  run_suite "layers" scripts/check-layers.sh
  run_suite "build linux" build_preset linux
  run_suite "unit linux" ctest --test-dir build/linux -j "$test_jobs" --output-on-failure --timeout 600
  run_suite "publish" /usr/bin/python3 -m pytest -q tests/publish -p no:cacheprovider
  run_suite "e2e linux" env ZRK_E2E_TARGET=linux /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider
  summary
fi

run_suite "format" scripts/format.sh --check
run_suite "layers" scripts/check-layers.sh
run_suite "build linux" build_preset linux
run_suite "build linux-asan" build_preset linux-asan zrk_unit_tests zrk_publish_unit_tests
run_suite "build windows" build_preset windows
run_suite "clang-tidy" scripts/tidy.sh

# The launchers a studio ships: the release presets, built by the shipping
# recipe of docs/PUBLISHING.md exactly as it stands (its own zrk-publish
# included), with keys and a throwaway code-signing certificate made for this
# run in a temporary home folder. Their e2e happy paths run further down.
ship_home="$(mktemp -d)"
ship_keys="$ship_home/zrk-keys"
ship_sign="$ship_home/codesign"
ship_exe="$root/build/windows-release/signed/ZRKLauncher.exe"
# A newer launcher of the same studio, signed the same way: the e2e
# self-update to a signed launcher installs it.
next_dir="$root/build/windows-release-next"
next_version=1.0.1
next_company="Éditions Exemple"
shipping_recipe() {
  sed -n '/^<!-- shipping recipe/,/^<!-- end of shipping recipe/p' docs/PUBLISHING.md |
    sed -n '/^```sh$/,/^```$/p' | sed '1d;$d'
}
# A CA, a code-signing certificate signed by it (PKCS#12, password in a file)
# and a time-stamping one for the local time-stamping server, valid for two
# days: as a studio's, but trusted by nothing.
make_codesign_cert() {
  mkdir -p "$ship_sign" && (
    cd "$ship_sign" &&
      openssl req -x509 -newkey rsa:3072 -nodes -days 2 -keyout ca.key -out ca.pem \
        -subj "/CN=ZRK test code-signing CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null &&
      for who in signer tsa; do
        openssl req -newkey rsa:3072 -nodes -keyout "$who.key" -out "$who.csr" \
          -subj "/O=Example Studio/CN=Example Studio $who" 2>/dev/null || return 1
      done &&
      printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext &&
      printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext &&
      for who in signer tsa; do
        openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
          -extfile "$who.ext" -out "$who.pem" 2>/dev/null || return 1
      done &&
      cat >ts.cnf <<'TSA' &&
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.2
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
TSA
      echo 01 >tsa.serial &&
      openssl rand -hex 16 | tr -d '\n' >password.txt &&
      openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
        -passout file:password.txt -out signer.p12 &&
      rm ca.key signer.key
  )
}
run_recipe() {
  local recipe tsa_pid port rc
  recipe="$(shipping_recipe)"
  [ -n "$recipe" ] || { echo "no shipping recipe in docs/PUBLISHING.md"; return 1; }
  make_codesign_cert || { echo "could not make the code-signing certificate"; return 1; }
  rm -rf "$(dirname "$ship_exe")"
  /usr/bin/python3 tests/ship/tsa_server.py "$ship_sign" >"$ship_sign/tsa.port" &
  tsa_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$ship_sign/tsa.port" ] && break
    sleep 0.1
  done
  port="$(head -n1 "$ship_sign/tsa.port")"
  env HOME="$ship_home" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    ZRK_CODESIGN_PKCS12="$ship_sign/signer.p12" ZRK_CODESIGN_PASSWORD_FILE="$ship_sign/password.txt" \
    ZRK_CODESIGN_TIMESTAMP_URL="http://127.0.0.1:$port/" \
    bash -euo pipefail -c "$recipe"
  rc=$?
  kill "$tsa_pid" 2>/dev/null
  wait "$tsa_pid" 2>/dev/null
  return $rc
}
build_linux_release() {
  cmake --preset linux-release -DZRK_TRUSTED_KEYS="$ship_keys/trusted_keys.txt" >/dev/null &&
    cmake --build --preset linux-release -j "$jobs"
}
build_next_launcher() {
  cmake --preset windows-release -B "$next_dir" -DZRK_TRUSTED_KEYS="$ship_keys/trusted_keys.txt" \
    -DZRK_LAUNCHER_VERSION="$next_version" -DZRK_COMPANY="$next_company" >/dev/null &&
    cmake --build "$next_dir" -j "$jobs" && rm -rf "$next_dir/signed" && mkdir -p "$next_dir/signed" &&
    osslsigncode sign -pkcs12 "$ship_sign/signer.p12" -readpass "$ship_sign/password.txt" -h sha256 \
      -in "$next_dir/bin/ZRKLauncher.exe" -out "$next_dir/signed/ZRKLauncher.exe" >/dev/null
}
# The signature, the stripped files with their debug files, the version
# resource and the Linux launcher's libraries (tests/ship).
shipped_checks() {
  local company
  company="$(shipping_recipe | sed -n 's/.*-DZRK_COMPANY="\([^"]*\)".*/\1/p' | head -n1)"
  env ZRK_SHIP_EXE="$ship_exe" ZRK_SHIP_UNSIGNED_EXE="$root/build/windows-release/bin/ZRKLauncher.exe" \
    ZRK_SHIP_CA="$ship_sign/ca.pem" ZRK_SHIP_COMPANY="$company" \
    ZRK_SHIP_LINUX="$root/build/linux-release/bin/ZRKLauncher" \
    ZRK_SHIP_NEXT_EXE="$next_dir/signed/ZRKLauncher.exe" ZRK_SHIP_NEXT_COMPANY="$next_company" \
    /usr/bin/python3 -m pytest -q tests/ship -p no:cacheprovider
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
run_suite "build windows-release (next, signed)" build_next_launcher
run_suite "shipped launchers (signed, stripped)" shipped_checks
run_suite "release presets refuse test keys" release_refusals
# The rotation of a leaked primary key (docs/PUBLISHING.md, section 13):
# launchers built with keys made for this run, from one extra tree per target.
rotation_dir="$(mktemp -d)"
run_suite "build key rotation launchers" env ZRK_ROTATION_JOBS="$jobs" \
  tests/e2e/rotation_builds.sh "$rotation_dir" linux windows
# The happy paths against a release launcher: a first install and an update
# (plain HTTP and HTTPS), no test-key warning, and (Windows) the self-update to
# the next signed launcher.
release_e2e=(-k "test_first_install_downloads_everything or test_first_install_and_update_over_https or test_key_warning or test_self_update_to_the_shipped_launcher")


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
    ZRK_E2E_LAUNCHER="$ship_exe" ZRK_E2E_NEW_LAUNCHER="$next_dir/signed/ZRKLauncher.exe" \
    ZRK_E2E_NEW_LAUNCHER_VERSION="$next_version" ZRK_E2E_KEYS_DIR="$ship_keys" /usr/bin/python3 -m pytest -q tests/e2e -p no:cacheprovider "${release_e2e[@]}"
  run_suite "e2e key rotation windows (wine)" env ZRK_E2E_TARGET=windows ZRK_E2E_ROTATION="$rotation_dir" \
    /usr/bin/python3 -m pytest -q tests/e2e/test_key_rotation.py -p no:cacheprovider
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
  # and the texts, its default program in the fallback, its own channels.
  product_build() {
    cmake --preset linux -B build/linux-product -DZRK_PRODUCT="Sky Forge" \
      -DZRK_DEFAULT_PROGRAM=bin/forge -DZRK_DEFAULT_CHANNEL=linux \
      -DZRK_TEST_CHANNEL=linux-test >/dev/null &&
      cmake --build build/linux-product -j "$jobs" --target ZRKLauncher
  }
  run_suite "e2e key rotation linux" env ZRK_E2E_TARGET=linux ZRK_E2E_ROTATION="$rotation_dir" \
    /usr/bin/python3 -m pytest -q tests/e2e/test_key_rotation.py -p no:cacheprovider
  run_suite "build linux-product" product_build
  run_suite "e2e linux-product" env ZRK_E2E_TARGET=linux ZRK_E2E_PRESET=linux-product \
    ZRK_E2E_PRODUCT="Sky Forge" ZRK_E2E_DEFAULT_PROGRAM=bin/forge \
    ZRK_E2E_DEFAULT_CHANNEL=linux ZRK_E2E_TEST_CHANNEL=linux-test /usr/bin/python3 -m pytest -q tests/e2e/test_product.py -p no:cacheprovider
fi
rm -rf "$ship_home" "$rotation_dir"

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
