#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks
# need, and the npm packages of the object-store test. Idempotent and quiet:
# packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64 wine wine64 xvfb xauth imagemagick xdotool
  googletest libgtest-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  clang libclang-rt-14-dev clang-format clang-tidy stress-ng
  nginx python3 python3-pytest python3-cryptography rclone util-linux osslsigncode rsync zsync time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm run the object-store test's S3-compatible server. Checked by
# command: a machine may have a Node.js of its own that bundles npm (and then
# conflicts with Debian's npm package).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages of the object-store test, exactly as its package-lock.json
# pins them, into its node_modules/ (ignored by git); again only when the lock
# changed since the last install.
store="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/objectstore"
if [ ! -x "$store/node_modules/.bin/s3rver" ] ||
   [ "$store/package-lock.json" -nt "$store/node_modules/.package-lock.json" ]; then
  echo "setup-deps: npm ci in tests/objectstore"
  (cd "$store" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
