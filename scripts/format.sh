#!/usr/bin/env bash
# Formats every C++ file of the tree (src, tools, tests, bench, fuzz) with the
# repository's .clang-format. Only files git knows, so build folders and
# generated sources are never touched.
#
# --check: changes nothing; lists the files that differ and fails if any do.
set -euo pipefail

check=0
case "${1-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
command -v clang-format >/dev/null || { echo "format: clang-format is not installed" >&2; exit 1; }

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ files found" >&2; exit 1; }

existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done  # skip deletions not yet staged

if [ "$check" = 0 ]; then
  printf '%s\0' "${existing[@]}" | xargs -0 -n 16 -P "$(nproc)" clang-format -i --style=file --
  exit 0
fi

mapfile -t differ < <(printf '%s\0' "${existing[@]}" | xargs -0 -n 16 -P "$(nproc)" sh -c '
  for f; do clang-format --style=file -- "$f" | cmp -s - "$f" || echo "$f"; done' format-check | sort)
if [ ${#differ[@]} -gt 0 ]; then
  echo "format: ${#differ[@]} file(s) differ from .clang-format (scripts/format.sh fixes them):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "format: ${#existing[@]} files formatted as .clang-format says"
