#!/usr/bin/env bash
# Sourced by scripts that run Windows programs under Wine. Sets up one Wine prefix
# for the whole run with a persistent wineserver, which keeps every later start
# fast (a test executable then starts in about a tenth of a second).
#
#   source scripts/wine-env.sh <run folder>   # then: wine X.exe ...; zrk_wine_stop
#
# Must be sourced inside a virtual display (xvfb-run) when windows are created.

zrk_wine_start() {
  local run_dir="$1"
  mkdir -p "$run_dir"
  export WINEPREFIX="$run_dir/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEARCH=win64
  export TMPDIR="$run_dir/tmp"
  mkdir -p "$WINEPREFIX" "$TMPDIR"
  wineserver -p >/dev/null 2>&1 || true
  wineboot -i >/dev/null 2>&1
  wine winecfg -v win10 >/dev/null 2>&1
  wine cmd /c ver >/dev/null 2>&1
}

zrk_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
