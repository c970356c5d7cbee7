#!/usr/bin/env bash
# The launchers of the key rotation test (test_key_rotation.py), with keys
# made for the run:
#
#   tests/e2e/rotation_builds.sh DIR PRESET...   # e.g. DIR linux windows
#
# DIR/keys/old holds the players' primary and backup, DIR/keys/new the new
# primary that replaces a leaked one; old_trusted.txt is the old pair,
# new_trusted.txt the new primary with the same backup. For each preset,
# DIR/<preset>/old and DIR/<preset>/new get a launcher built with each (the
# new one as version 1.0.1). One
# extra build tree per preset (DIR/tree-<preset>, the launcher target only):
# the second launcher only recompiles what includes the key table. Needs
# build/linux/bin/zrk-publish. Then run the test with ZRK_E2E_ROTATION=DIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$1"
shift
tool="$root/build/linux/bin/zrk-publish"
jobs="${ZRK_ROTATION_JOBS:-$(nproc)}"

keys="$dir/keys"
if [ ! -f "$keys/new_trusted.txt" ]; then
  mkdir -p "$keys/old" "$keys/new"
  "$tool" keygen --name primary --out "$keys/old" >/dev/null
  "$tool" keygen --name backup --out "$keys/old" >/dev/null
  "$tool" keygen --name primary --out "$keys/new" >/dev/null
  cat "$keys/old/primary.pub" "$keys/old/backup.pub" >"$keys/old_trusted.txt"
  cat "$keys/new/primary.pub" "$keys/old/backup.pub" >"$keys/new_trusted.txt"
fi

for preset in "$@"; do
  tree="$dir/tree-$preset"
  exe=ZRKLauncher
  [ "$preset" = windows ] && exe=ZRKLauncher.exe
  mkdir -p "$dir/$preset/old" "$dir/$preset/new"
  for which in old new; do
    # The new launcher is a newer version too, or players' launchers would
    # not take it (and zrk-publish would not publish it as 1.0.1).
    version=1.0.0
    [ "$which" = new ] && version=1.0.1
    cmake --preset "$preset" -B "$tree" -DZRK_TRUSTED_KEYS="$keys/${which}_trusted.txt" \
      -DZRK_LAUNCHER_VERSION="$version" >/dev/null
    cmake --build "$tree" -j "$jobs" --target ZRKLauncher >/dev/null
    cp "$tree/bin/$exe" "$dir/$preset/$which/$exe"
  done
done
