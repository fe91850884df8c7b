#!/bin/sh
# screenshots.sh [FOLDER]
#
# Builds the screen-shot test in its own build folder and renders the main
# screens offscreen (connection page, sign-in page, workspace wide and
# narrow, a thread; light and dark) as PNGs into FOLDER, by default a fresh
# temporary folder. Prints the folder. The images are not for the repository.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLIX_SHOTS_BUILD:-$root/build-screenshots}"
out="${1:-$(mktemp -d "${TMPDIR:-/tmp}/pellix-shots.XXXXXX")}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ ! -f "$build/build.ninja" ]; then
  # The tunnel is not on these screens; leaving it out keeps the build short.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLIX_WITH_TUNNEL=OFF >/dev/null
fi
cmake --build "$build" --target screens_shots_test -j "${PELLIX_JOBS:-4}"

QT_QPA_PLATFORM=offscreen PELLIX_SHOTS_DIR="$out" \
  "$build/tests/screens/road/screens_shots_test"

echo "Screenshots: $out"
ls "$out"
