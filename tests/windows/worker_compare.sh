#!/usr/bin/env bash
# The Windows document worker under wine against the Linux one: on every
# office fixture both must answer with the same bytes and the same exit code.
# usage: worker_compare.sh LINUX_READER WINDOWS_READER_EXE SOURCE_ROOT WORK_DIR
set -euo pipefail
linux=$1
windows=$2
root=$3
work=$4
if [ ! -x "$linux" ] || [ ! -e "$windows" ]; then
  echo "the Windows worker is not built (scripts/build-windows.sh)"
  exit 77
fi
mkdir -p "$work"
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || true

passed=0
failed=0
shopt -s nullglob
for f in "$root"/tests/fixtures/documents/* "$root"/tests/fixtures/files/* "$root"/app/assets/*; do
  kind=${f##*.}
  case "$kind" in docx | xlsx | doc | xls) ;; *) continue ;; esac
  name=${f#"$root"/}
  a=$work/linux.out
  b=$work/windows.out
  rc_linux=0
  "$linux" "$kind" <"$f" >"$a" || rc_linux=$?
  rc_windows=0
  wine "$windows" "$kind" <"$f" >"$b" 2>"$work/wine.err" || rc_windows=$?
  if [ "$rc_linux" = "$rc_windows" ] && cmp -s "$a" "$b"; then
    passed=$((passed + 1))
    echo "ok   $name ($(stat -c %s "$a") bytes, exit $rc_linux)"
  else
    failed=$((failed + 1))
    echo "FAIL $name: exit $rc_linux on Linux, $rc_windows under wine; $(cmp "$a" "$b" 2>&1 | head -1)"
  fi
done
wineserver -k >/dev/null 2>&1 || true
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
