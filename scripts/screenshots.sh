#!/bin/sh
# screenshots.sh [FOLDER]
#
# Builds the screen tests in their own build folder, runs them offscreen and
# gathers the PNGs they save into FOLDER (by default a fresh temporary
# folder), one sub-folder per area: road (connection, sign-in, workspace,
# thread; light and dark), pieces (formatted content, channel pane,
# favorites), menu (message menu, emoji grid), composer, preview (photo,
# PDF page, workbook, document, issue texts), settings (settings tab,
# appearance sheet, wallpapers, notification pages), vpn, workspace, and
# walk: the real app on a virtual display as the walk test drives it (the
# thread after a theme switch, the menu on the bottom bubble, the thread
# after a send, the 820 px layout and the settings tab), light and dark.
# Prints the folder. The images are not for the repository.
#
# The tests that need root or a keyring daemon (the real-server roads) run
# through the same wrappers as in CI; their screens are gathered too when
# this runs as root.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLIX_SHOTS_BUILD:-$root/build-screenshots}"
out="${1:-$(mktemp -d "${TMPDIR:-/tmp}/pellix-shots.XXXXXX")}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

"$root/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "${PELLIX_JOBS:-4}"

# Stale images from an earlier run must not pass for new ones.
find "$build/tests/screens" -type d -name screenshots -prune -exec rm -rf {} +

# Every screen test; a failing one still leaves the others' images.
ctest --test-dir "$build/tests/screens" -j 2 --output-on-failure || \
  echo "screenshots.sh: some screen tests failed; their images may be missing" >&2

# The demonstration road saves into the folder it is given.
mkdir -p "$out/road"
QT_QPA_PLATFORM=offscreen PELLIX_SHOTS_DIR="$out/road" \
  "$build/tests/screens/road/screens_shots_test" >/dev/null || \
  echo "screenshots.sh: the road's shots failed; some may be missing" >&2

# The walk through the running app, once in each theme.
if [ -x "$build/host/pellix" ] && [ -d "$build/tests/walk/plugins" ]; then
  for theme in light dark; do
    PELLIX_WALK_THEME=$theme PELLIX_WALK_SHOTS="$out/walk" /usr/bin/python3 \
      "$root/tests/walk/walk_test.py" "$build/host/pellix" "$build/tests/walk/plugins" >/dev/null 2>&1 || \
      echo "screenshots.sh: some walk cases failed ($theme); their images may be missing" >&2
  done
fi

for shots in $(find "$build/tests/screens" -type d -name screenshots); do
  area=$(basename "$(dirname "$shots")")
  [ "$area" = screens ] && area=main
  mkdir -p "$out/$area"
  cp "$shots"/*.png "$out/$area/" 2>/dev/null || true
done

echo "Screenshots: $out"
find "$out" -name '*.png' | sed "s|^$out/||" | sort
