#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over src/: the portable and POSIX
# files through build/linux's compile database, the Windows back-end files
# through build/windows's, parsed for the mingw target. Configures a missing build tree
# first. Fails on any finding (.clang-tidy makes every warning an error).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
[ -n "$tidy" ] || { echo "tidy: clang-tidy is not installed" >&2; exit 1; }
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"  # a shared machine sets fewer

# Configuring writes the compile database and the generated headers.
for preset in linux windows; do
  if [ ! -f "build/$preset/compile_commands.json" ]; then
    cmake --preset "$preset" >/dev/null || { echo "tidy: cannot configure $preset" >&2; exit 1; }
  fi
done

# The sources of src/ the compile database $1 builds and $2 (if given) does not,
# one per line: the Windows run takes only the Windows back-end files, the
# portable ones are checked once, by the Linux run.
sources_of() {  # database[, database to leave out]
  /usr/bin/python3 - "$root/src/" "$@" <<'PY'
import json, sys
def files(db):
    return {e["file"] for e in json.load(open(db)) if e["file"].startswith(sys.argv[1])}
chosen = files(sys.argv[2])
if len(sys.argv) > 3:
    chosen -= files(sys.argv[3])
print("\n".join(sorted(chosen)))
PY
}

failed=0
run() {  # database folder, database to leave out ("" for none), extra arguments...
  local db="$1" skip="$2"; shift 2
  mapfile -t files < <(sources_of "$db/compile_commands.json" ${skip:+"$skip/compile_commands.json"})
  echo "tidy: ${#files[@]} files of $db"
  # One file per process, several at once; the output of each stays together.
  printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -I{} bash -c \
    'tidy=$1 db=$2 file=$3; shift 3
     out=$("$tidy" --quiet -p "$db" "$@" "$file" 2>&1) || { printf "%s\n" "$out"; exit 1; }' \
    tidy-one "$tidy" "$db" {} "$@" || failed=1
}

run build/linux ""
# clang parses the Win32 files for the mingw target when told where g++-mingw
# keeps its C++ and system headers (clang does not find them by itself).
mingw_gcc="$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix 2>/dev/null | sort -V | tail -1)"
[ -n "$mingw_gcc" ] || { echo "tidy: g++-mingw-w64 (posix) is not installed" >&2; exit 1; }
mingw_args=(--extra-arg=--target=x86_64-w64-mingw32)
for dir in "$mingw_gcc/include/c++" "$mingw_gcc/include/c++/x86_64-w64-mingw32" \
           "$mingw_gcc/include/c++/backward" /usr/x86_64-w64-mingw32/include; do
  mingw_args+=("--extra-arg=-isystem$dir")
done
# Win32 hands handles and window data through integers (DWORD_PTR contexts,
# LONG_PTR window longs, INVALID_HANDLE_VALUE): the casts back are the API's.
mingw_args+=(--checks=-performance-no-int-to-ptr)
run build/windows build/linux "${mingw_args[@]}"

if [ "$failed" != 0 ]; then echo "tidy: findings above"; exit 1; fi
echo "tidy: clean"
