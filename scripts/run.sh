#!/usr/bin/env bash
# Builds everything and starts the app (the demo mode needs no server).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh dev
exe=build/dev/host/pellix
if [ ! -x "$exe" ]; then
  echo "Pellix: the screens are not built yet; the libraries and tests are." >&2
  exit 0
fi
exec "$exe" "$@"
