#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite in the normal build,
# the whole suite again under AddressSanitizer and UBSan, then a short run of
# every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh dev
ctest --preset dev
./scripts/build.sh asan
ctest --preset asan
./scripts/fuzz.sh 20
