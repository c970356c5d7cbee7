#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks
# need. Idempotent and quiet: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64 wine wine64 xvfb xauth imagemagick xdotool
  googletest libgtest-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  clang libclang-rt-14-dev clang-format clang-tidy stress-ng
  nginx python3 python3-pytest python3-cryptography rclone util-linux rsync zsync time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
