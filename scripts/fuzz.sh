#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer with ASan and UBSan, in
# build/fuzz) and runs each for the given number of seconds, several at a
# time. Exits non-zero when any target crashed; the input that did it is
# left in build/fuzz/crashes/<target>/ and the log in build/fuzz/logs/.
#
#   scripts/fuzz.sh [seconds] [target...]     e.g. scripts/fuzz.sh 20
#
# Seeds come from tests/fuzz/<target>/corpus/ (left untouched); what the
# fuzzer finds on top goes to build/fuzz/corpus/<target>/ and is reused by
# the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-20}
shift || true
build=$root/build/fuzz
jobs=${PELLIX_FUZZ_JOBS:-$(nproc)}
parallel=${PELLIX_FUZZ_PARALLEL:-$(( $(nproc) > 2 ? $(nproc) - 1 : 1 ))}

"$root"/scripts/install-deps.sh
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$build" && ls fuzz_* 2>/dev/null | sed 's/^fuzz_//' | sort)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built" >&2
  exit 1
fi

mkdir -p "$build/logs"
run_one() {
  local name=$1
  local seeds=$root/tests/fuzz/$name/corpus
  local work=$build/corpus/$name
  local crashes=$build/crashes/$name
  mkdir -p "$work" "$crashes"
  local extra=()
  if [ -f "$root/tests/fuzz/$name/dict" ]; then extra+=(-dict="$root/tests/fuzz/$name/dict"); fi
  # Leaks are reported by the replay tests under ASan; here a crash, a
  # sanitizer report, a time-out or a memory blow-up fails the run.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz_$name" "$work" "$seeds" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "${extra[@]}" >"$build/logs/$name.log" 2>&1
}

declare -A pids=()
failed=()
wait_one() {
  local pid name
  wait -n || true
  for name in "${!pids[@]}"; do
    pid=${pids[$name]}
    if ! kill -0 "$pid" 2>/dev/null; then
      if wait "$pid"; then
        echo "fuzz: $name ok ($(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$build/logs/$name.log" | grep -Eo '[0-9]+$' || echo '?') runs)"
      else
        failed+=("$name")
        echo "fuzz: $name FAILED, log $build/logs/$name.log, input in $build/crashes/$name/" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$build/logs/$name.log" | head -5 >&2 || true
      fi
      unset "pids[$name]"
    fi
  done
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$name" ]; then
    echo "fuzz: no target $name" >&2
    failed+=("$name")
    continue
  fi
  while [ ${#pids[@]} -ge "$parallel" ]; do wait_one; done
  run_one "$name" &
  pids[$name]=$!
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran without a crash"
