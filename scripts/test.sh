#!/usr/bin/env bash
# Builds everything and runs every test: the tree's formatting first, the
# whole suite in the normal build
# (with the Windows binaries, cross-built first, checked under wine), the
# Windows unit tests under wine, the whole suite again under AddressSanitizer
# and UBSan, then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh
./scripts/build.sh dev
./scripts/build-windows.sh
ctest --preset dev
ctest --preset mingw
./scripts/build.sh asan
ctest --preset asan
./scripts/fuzz.sh 20
