#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer with ASan and UBSan, in
# build/fuzz) and runs each for a time or a number of executions, several
# at a time; then replays what each found with the leak checker on. Prints
# a table: target, executions, executions a second, new corpus units,
# outcome. Exits non-zero when any target crashed, hung, ran out of memory
# or leaked; the input that did it is left in build/fuzz/crashes/<target>/
# and the log in build/fuzz/logs/.
#
#   scripts/fuzz.sh [--runs N] [-j N] [seconds] [target...]
#
#   scripts/fuzz.sh 20                          every target for 20 s (CI)
#   scripts/fuzz.sh 600 relay                   one target for 10 minutes
#   nice -n 19 scripts/fuzz.sh --runs 10000000 -j 3
#                                               ten million executions each,
#                                               three at a time, no time limit
#
# With --runs and no seconds a target runs until its executions are done;
# with both, whichever comes first. -j defaults to $PELLIX_FUZZ_PARALLEL or
# one less than the cores.
#
# Seeds come from tests/fuzz/<target>/corpus/ (left untouched); what the
# fuzzer finds on top goes to build/fuzz/corpus/<target>/ and is reused by
# the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=""
seconds=""
parallel=${PELLIX_FUZZ_PARALLEL:-$(( $(nproc) > 2 ? $(nproc) - 1 : 1 ))}
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    -j) parallel=$2; shift 2 ;;
    -j*) parallel=${1#-j}; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *)
      if [ -z "$seconds" ] && [ ${#targets[@]} -eq 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
        seconds=$1
      else
        targets+=("$1")
      fi
      shift ;;
  esac
done
for n in "$runs" "$parallel"; do
  if [ -n "$n" ] && ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: not a positive number: $n" >&2
    exit 2
  fi
done
if [ -z "$runs" ] && [ -z "$seconds" ]; then seconds=20; fi

build=$root/build/fuzz
jobs=${PELLIX_FUZZ_JOBS:-$(nproc)}

"$root"/scripts/install-deps.sh
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$jobs"

if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$build" && ls fuzz_* 2>/dev/null | sed 's/^fuzz_//' | sort)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built" >&2
  exit 1
fi

limits=()
[ -n "$runs" ] && limits+=(-runs="$runs")
[ -n "$seconds" ] && limits+=(-max_total_time="$seconds")

mkdir -p "$build/logs"
# Allocation stacks are left out of reports: they cost up to half the
# speed of the allocation-heavy targets. Running the target on the saved
# input (build/fuzz/fuzz_<target> <file>) reports them in full.
run_one() {
  local name=$1
  local seeds=$root/tests/fuzz/$name/corpus
  local work=$build/corpus/$name
  local crashes=$build/crashes/$name
  local log=$build/logs/$name.log
  mkdir -p "$work" "$crashes"
  local extra=()
  if [ -f "$root/tests/fuzz/$name/dict" ]; then extra+=(-dict="$root/tests/fuzz/$name/dict"); fi
  # Checking for leaks after every input would cost more than the input
  # itself where a target keeps state (caches, timers); the replay below
  # checks the whole corpus once instead.
  local rc=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:malloc_context_size=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz_$name" "$work" "$seeds" \
      "${limits[@]}" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "${extra[@]}" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    # Everything the run kept, once more, with the leak checker on.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
      "$build/fuzz_$name" "$work" "$seeds" -runs=0 -detect_leaks=0 -timeout=20 -rss_limit_mb=2560 \
        >"$build/logs/$name.leaks.log" 2>&1 || rc=$?
  fi
  return "$rc"
}

# What a run's log says went wrong (nothing when it went well).
outcome() {
  local name=$1 rc=$2 log=$build/logs/$1.log leaks=$build/logs/$1.leaks.log
  if grep -q 'ERROR: libFuzzer: timeout' "$log"; then echo hang
  elif grep -q 'ERROR: libFuzzer: out-of-memory' "$log"; then echo out-of-memory
  elif grep -q 'ERROR: LeakSanitizer' "$log" || { [ -f "$leaks" ] && grep -q 'ERROR: LeakSanitizer' "$leaks"; }; then
    echo leak
  elif grep -q 'runtime error:' "$log"; then echo undefined-behaviour
  elif grep -qE 'ERROR: (AddressSanitizer|libFuzzer: deadly signal)' "$log"; then echo crash
  elif [ "$rc" -ne 0 ]; then echo "failed ($rc)"
  else echo ok
  fi
}

# stat::<name> from the final statistics, else the last progress line.
stat_of() {
  local key=$1 log=$2 v
  v=$(grep -Eo "stat::$key: *[0-9]+" "$log" | grep -Eo '[0-9]+$' | tail -1 || true)
  if [ -z "$v" ]; then
    case $key in
      number_of_executed_units) v=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true) ;;
      average_exec_per_sec) v=$(grep -Eo 'exec/s: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || true) ;;
    esac
  fi
  echo "${v:-?}"
}

declare -A pids=() results=()
failed=()
wait_one() {
  local pid name rc
  wait -n || true
  for name in "${!pids[@]}"; do
    pid=${pids[$name]}
    if ! kill -0 "$pid" 2>/dev/null; then
      rc=0
      wait "$pid" || rc=$?
      results[$name]=$(outcome "$name" "$rc")
      if [ "${results[$name]}" = ok ]; then
        echo "fuzz: $name ok ($(stat_of number_of_executed_units "$build/logs/$name.log") runs)"
      else
        failed+=("$name")
        echo "fuzz: $name ${results[$name]}, log $build/logs/$name.log, input in $build/crashes/$name/" >&2
        grep -hE '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$build/logs/$name.log" \
          "$build/logs/$name.leaks.log" 2>/dev/null | head -5 >&2 || true
      fi
      unset "pids[$name]"
    fi
  done
}

echo "fuzz: ${#targets[@]} targets, ${runs:+$runs runs}${runs:+${seconds:+ or }}${seconds:+${seconds}s} each, $parallel at a time"
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$name" ]; then
    echo "fuzz: no target $name" >&2
    failed+=("$name")
    results[$name]="no such target"
    continue
  fi
  while [ ${#pids[@]} -ge "$parallel" ]; do wait_one; done
  run_one "$name" &
  pids[$name]=$!
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

echo
printf '| %-16s | %12s | %8s | %9s | %-15s |\n' target executions exec/s 'new units' outcome
printf '|%s|%s|%s|%s|%s|\n' ------------------ -------------: ---------: ----------: -----------------
for name in "${targets[@]}"; do
  log=$build/logs/$name.log
  if [ -f "$log" ] && [ -x "$build/fuzz_$name" ]; then
    printf '| %-16s | %12s | %8s | %9s | %-15s |\n' "$name" "$(stat_of number_of_executed_units "$log")" \
      "$(stat_of average_exec_per_sec "$log")" "$(stat_of new_units_added "$log")" "${results[$name]}"
  else
    printf '| %-16s | %12s | %8s | %9s | %-15s |\n' "$name" - - - "${results[$name]}"
  fi
done
echo

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran without a crash, hang or leak"
