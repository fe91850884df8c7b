#!/usr/bin/env bash
# Builds the Windows deliverables that need no Qt (pellixawg.dll and
# pellix-reader.exe) and their unit tests with mingw-w64, after making sure
# the cross-built dependencies are in their cache (scripts/mingw-deps.sh),
# and prepares the wine prefix that `ctest --preset mingw` runs them in.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELLIX_JOBS:-$(nproc)}
./scripts/mingw-deps.sh "-j$jobs"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
export WINEPREFIX=$PWD/build/mingw/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
