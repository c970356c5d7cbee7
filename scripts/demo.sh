#!/usr/bin/env bash
# The demo: builds the tools, makes a demo key pair and a launcher that trusts
# it, publishes a small sample game as release 1.0 to a temporary site, serves
# it on 127.0.0.1, installs it with the launcher into a fresh folder, publishes
# 1.1 (one file changed, one removed), updates, and runs once more (up to date).
#
#   bash scripts/demo.sh             the Linux launcher (ZRKLauncher)
#   bash scripts/demo.sh --windows   ZRKLauncher.exe under Wine
#
# Everything it makes lies in one temporary folder, printed at the end; every
# server it starts stops when the script ends. It builds with
# CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set, else one per core.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
target=linux
case "${1:-}" in
  "") ;;
  --windows) target=windows ;;
  -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "demo: unknown option \"$1\" (use --windows or nothing)" >&2; exit 2 ;;
esac
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"  # a shared machine sets fewer
step() { printf '\n=== %s\n' "$*"; }

step "installing what the build needs"
bash scripts/setup-deps.sh
if [ "$target" = windows ] && [ -z "${DISPLAY:-}" ]; then
  # The launcher's window needs a display; a virtual one does.
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" --windows
fi

demo="$(mktemp -d "${TMPDIR:-/tmp}/zrk-demo.XXXXXX")"
server_pid=""
wine_started=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  # Only the demo's own prefix: a WINEPREFIX from the caller's environment is not ours to stop.
  if [ -n "$wine_started" ]; then zrk_wine_stop; fi
}
trap cleanup EXIT

step "building zrk-publish (build/linux)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target zrk-publish >/dev/null
publish="$root/build/linux/bin/zrk-publish"

step "creating a demo key pair in $demo/keys"
"$publish" keygen --name primary --out "$demo/keys"
"$publish" keygen --name backup --out "$demo/keys"
cat "$demo/keys/primary.pub" "$demo/keys/backup.pub" >"$demo/demo_keys.txt"
key_id="$(awk '{print $2}' "$demo/keys/primary.pub")"

step "building a $target launcher that trusts the demo keys ($demo/build-launcher)"
config=(-S "$root" -B "$demo/build-launcher" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DZRK_TRUSTED_KEYS="$demo/demo_keys.txt" -DZRK_BUILD_TESTS=OFF -DZRK_BUILD_BENCH=OFF)
if [ "$target" = windows ]; then
  config+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
  launcher_name=ZRKLauncher.exe
  game_name=game.exe
else
  launcher_name=ZRKLauncher
  game_name=game
fi
cmake "${config[@]}" >/dev/null
cmake --build "$demo/build-launcher" -j "$jobs" --target ZRKLauncher >/dev/null
launcher="$demo/build-launcher/bin/$launcher_name"

step "making the sample game in $demo/game-1.0"
# The game program says that it started, with which arguments, and leaves the
# same in started.txt beside itself (the launcher may detach its output).
cat >"$demo/game.c" <<'C'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char path[4096];
  snprintf(path, sizeof path, "%s", argv[0]);
  char* cut = strrchr(path, '/');
  char* cut2 = strrchr(path, '\\');
  if (cut2 > cut) cut = cut2;
  if (cut) strcpy(cut + 1, "started.txt"); else strcpy(path, "started.txt");
  FILE* f = fopen(path, "w");
  printf("sample game: started with %d argument(s):", argc - 1);
  if (f) fprintf(f, "started with %d argument(s):", argc - 1);
  for (int i = 1; i < argc; ++i) {
    printf(" [%s]", argv[i]);
    if (f) fprintf(f, " [%s]", argv[i]);
  }
  printf("\n");
  if (f) { fprintf(f, "\n"); fclose(f); }
  return 0;
}
C
game1="$demo/game-1.0"
mkdir -p "$game1/data" "$game1/config"
if [ "$target" = windows ]; then
  x86_64-w64-mingw32-gcc -O2 -static -o "$game1/$game_name" "$demo/game.c"
else
  cc -O2 -o "$game1/$game_name" "$demo/game.c"
fi
head -c $((48 * 1024 * 1024)) /dev/urandom >"$game1/data/music.pak"   # large enough to show progress
head -c $((512 * 1024)) /dev/urandom >"$game1/data/levels.pak"
printf 'difficulty=normal\n' >"$game1/config/defaults.ini"
printf 'ZRK demo game, release 1.0\n' >"$game1/readme.txt"

release() {  # version, build folder
  "$publish" release --site "$demo/site" --channel live --version "$1" --exe "$game_name" \
    --arg --demo --notes "demo release $1" --keys "$demo/demo_keys.txt" \
    --key "$demo/keys/primary.key" --id "$key_id" "$2"
}
step "publishing release 1.0 to $demo/site"
release 1.0 "$game1"

step "serving $demo/site on 127.0.0.1"
# The server stops when this script ends: the trap, and its watch on our pipe.
mkfifo "$demo/server.stdin"
/usr/bin/python3 tests/e2e/testserver.py --root "$demo/site" --port-file "$demo/server.port" \
  <"$demo/server.stdin" >"$demo/server.log" 2>&1 &
server_pid=$!
exec 3>"$demo/server.stdin"
for _ in $(seq 100); do [ -s "$demo/server.port" ] && break; sleep 0.1; done
[ -s "$demo/server.port" ] || { echo "demo: the server did not start (see $demo/server.log)" >&2; exit 1; }
port="$(cat "$demo/server.port")"
base_url="http://127.0.0.1:$port/"
echo "base URL $base_url"

install="$demo/install"
mkdir -p "$install"
cp "$launcher" "$install/"
if [ "$target" = windows ]; then
  # shellcheck source=scripts/wine-env.sh
  source scripts/wine-env.sh
  echo "starting Wine (the first start takes a while)"
  wine_started=1
  zrk_wine_start "$demo/wine"
fi

summaries=()
failed_runs=0
run_launcher() {  # title
  step "$1"
  local rc=0
  rm -f "$install/started.txt"
  if [ "$target" = windows ]; then
    (cd "$install" && wine "./$launcher_name" "--base-url=$base_url" --unattended) || rc=$?
  else
    (cd "$install" && "./$launcher_name" "--base-url=$base_url" --unattended) || rc=$?
  fi
  local result="$install/.zrk_patch/last_result.txt"
  echo "--- exit code $rc"
  if [ -f "$result" ]; then echo "--- last_result.txt:"; sed 's/^/    /' "$result"; fi
  # The game runs detached from the launcher; give it a moment to leave its note.
  for _ in $(seq 50); do [ -s "$install/started.txt" ] && break; sleep 0.1; done
  if [ -s "$install/started.txt" ]; then echo "--- the game: $(cat "$install/started.txt")"; fi
  if [ "$rc" -ne 0 ]; then failed_runs=$((failed_runs + 1)); fi
  summaries+=("$(printf '%-34s exit %-3s %s' "$1" "$rc" "$(grep -m1 '^message=' "$result" 2>/dev/null || true)")")
}

run_launcher "run 1: first install of 1.0"

step "making release 1.1: levels.pak changed, readme.txt removed"
game2="$demo/game-1.1"
cp -r "$game1" "$game2"
rm -f "$game2/started.txt" "$game2/readme.txt"
head -c $((512 * 1024)) /dev/urandom >"$game2/data/levels.pak"
release 1.1 "$game2"

run_launcher "run 2: update to 1.1"
run_launcher "run 3: up to date"
if [ -e "$install/readme.txt" ]; then echo "demo: readme.txt was not removed" >&2; failed_runs=$((failed_runs + 1)); fi

step "summary"
printf '%s\n' "${summaries[@]}"
cat <<TXT

where everything lies ($demo):
  keys/                 the demo key pair (primary.key, backup.key: private, mode 0600)
  demo_keys.txt         the trusted-keys file the demo launcher was built with
  build-launcher/bin/   the demo launcher ($launcher_name)
  game-1.0/, game-1.1/  the two sample builds
  site/                 the published site: manifest.json, manifest.sig, files/<sha256>
  install/              the game folder the launcher installed into; its state in install/.zrk_patch/
  server.log            the test server's output
Remove it with: rm -rf $demo
TXT
if [ "$failed_runs" -ne 0 ]; then
  echo "demo: $failed_runs problem(s), see above" >&2
  exit 1
fi
