#!/usr/bin/env bash
# Runs the end-to-end tests by hand against one target.
#
#   tests/e2e/run.sh linux   [pytest args...]   # build/linux/bin/ZRKLauncher
#   tests/e2e/run.sh windows [pytest args...]   # build/windows/bin/ZRKLauncher.exe under Wine
#
# Build the target's preset first; ZRK_E2E_PRESET=linux-asan runs the suite
# against the sanitizer build instead (ASAN_OPTIONS as usual). For windows this starts a virtual display
# and a Wine prefix of its own (in a temporary folder, removed afterwards), the
# way scripts/test.sh does for CI. Example: tests/e2e/run.sh windows -k nginx
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
target="${1:-linux}"
shift || true
cd "$root"

case "$target" in
  linux)
    exec env ZRK_E2E_TARGET=linux /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e "$@"
    ;;
  windows)
    run_dir="$(mktemp -d)"
    trap 'rm -rf "$run_dir"' EXIT
    export run_dir
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
      source scripts/wine-env.sh
      zrk_wine_start "$run_dir"
      rc=0
      ZRK_E2E_TARGET=windows /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e "$@" || rc=$?
      zrk_wine_stop
      exit $rc' bash "$@"
    ;;
  *)
    echo "usage: $0 linux|windows [pytest args...]" >&2
    exit 2
    ;;
esac
