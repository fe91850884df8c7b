#!/usr/bin/env bash
# Builds the Windows host (host/core + host/windows + the stub engine) with
# mingw-w64 and runs it under wine on a private X display:
#   1. win_host_test.exe: the layer in-process (text, Run value, window, tray,
#      balloon and toast fallback, activator, channels, shortcut);
#   2. pellix.exe twice: the hand-over to a running instance, and a
#      "--background" second start that leaves it alone.
# usage: run_wine_tests.sh SOURCE_ROOT WORK_DIR
set -euo pipefail
root=$1
work=$2
mkdir -p "$work"
build=$work/mingw-build

cmake -S "$root/tests/host/windows/mingw" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j 4 >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A display of our own; Xvfb names it on the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" display_number
export DISPLAY=":$display_number"

wineboot -i >/dev/null 2>&1 || true
cd "$build"
quiet() { grep -v -e 'Read access denied for device' -e '^X connection' || true; }

passed=0
failed=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); echo "ok   $1"
  else failed=$((failed + 1)); echo "FAIL $1: expected '$2', got '$3'"; fi
}

# 1. In-process.
rc=0
wine win_host_test.exe >"$work/in-process.log" 2>&1 || rc=$?
quiet <"$work/in-process.log"
check "in-process tests" 0 "$rc"

# 2. Two processes. The first starts in the tray.
wine pellix.exe --background >/dev/null 2>&1 &
first=$!
check "a background first start stays hidden in the tray" hidden "$(wine win_host_test.exe --state 2>/dev/null | tr -d '\r')"
rc=0; wine pellix.exe >/dev/null 2>&1 || rc=$?
check "a second start exits with 0" 0 "$rc"
check "the second start showed the first one's window" visible "$(wine win_host_test.exe --state visible 2>/dev/null | tr -d '\r')"
wine win_host_test.exe --close >/dev/null 2>&1
check "closing hides the window to the tray" hidden "$(wine win_host_test.exe --state hidden 2>/dev/null | tr -d '\r')"
rc=0; wine pellix.exe --background >/dev/null 2>&1 || rc=$?
check "a second background start exits with 0" 0 "$rc"
sleep 1
check "a second background start leaves the window alone" hidden "$(wine win_host_test.exe --state 2>/dev/null | tr -d '\r')"
kill -0 "$first" 2>/dev/null && check "the first instance still runs" yes yes || check "the first instance still runs" yes no

wineserver -k >/dev/null 2>&1 || true
wait "$first" 2>/dev/null || true
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
