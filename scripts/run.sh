#!/usr/bin/env bash
# Builds everything and starts the app (the demo mode needs no server).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh dev
exec build/dev/host/pellix "$@"
