#!/usr/bin/env bash
# Usage: scripts/stress-tests.sh N [REGEX]
# Builds the tree as scripts/test.sh does (address and undefined-behaviour
# sanitizers, and thread sanitizer), then runs the whole suite of both builds
# N times pinned to two cores, beside a CPU load on those cores, and lists
# every test that failed with how often. REGEX (a ctest -R pattern) narrows
# the runs to some tests. Not part of CI: it looks for tests that fail only
# on a busy two-core machine.
#
# STRESS_CORES (default 0,1) picks the cores; STRESS_LOAD (default 100) is
# the percentage each of the load's workers keeps its core busy; STRESS_BUILD=0
# runs the builds as they are; STRESS_BUILDS (default "tsan asan") names the
# builds to run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-}
filter=${2:-}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N [REGEX]" >&2
  exit 2
fi
cores=${STRESS_CORES:-0,1}
load=${STRESS_LOAD:-100}

scripts/install-deps.sh

source scripts/build-settings.sh

# The builds of scripts/test.sh, on every core: only the runs are pinned.
if [[ ${STRESS_BUILD:-1} != 0 ]]; then
  echo "== build"
  cmake -S . -B build/asan "${flags[@]}" "${asan_flags[@]}" >/dev/null
  cmake --build build/asan -j "$(nproc)"
  cmake -S . -B build/tsan "${flags[@]}" -DTOV_TSAN=ON >/dev/null
  cmake --build build/tsan -j "$(nproc)"
fi

# As many tests at once as scripts/test.sh starts on a machine of this many cores.
ncores=$(taskset -c "$cores" nproc)
asan_jobs=$((ncores * 2))
tsan_jobs=$((ncores * 2))

logs=build/stress
rm -rf "$logs"
mkdir -p "$logs"
failures="$logs/failures"
: >"$failures"

load_pid=
stop_load() {
  if [[ -n $load_pid ]]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=
  fi
}
trap stop_load EXIT
taskset -c "$cores" stress-ng --cpu "$ncores" --cpu-load "$load" --quiet &
load_pid=$!

# One ctest run of one build; its failed tests are added to the tally.
run_suite() {
  local build=$1 jobs=$2 log=$3
  local args=(--test-dir "build/$build" --output-on-failure -j "$jobs" --no-tests=ignore)
  if [[ -n $filter ]]; then args+=(-R "$filter"); fi
  # ctest lists what failed as "<number>:<name>", one a line.
  local failed="build/$build/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed"
  local status=0
  taskset -c "$cores" ctest "${args[@]}" >"$log" 2>&1 || status=$?
  { grep -E '^[0-9]+% tests passed|^No tests were found' "$log" || true; } | tail -n 1 | sed "s/^/  $build: /"
  if ((status != 0)); then
    if [[ -s $failed ]]; then
      sed -E "s/^[0-9]+:/$build /" "$failed" >>"$failures"
    else
      echo "$build (the run itself failed: see $log)" >>"$failures"
    fi
  fi
}

for ((i = 1; i <= runs; i++)); do
  echo "== run $i of $runs (cores $cores, load $load%)"
  for build in ${STRESS_BUILDS:-tsan asan}; do
    jobs=$asan_jobs
    if [[ $build == tsan ]]; then jobs=$tsan_jobs; fi
    run_suite "$build" "$jobs" "$logs/run-$i-$build.log"
  done
done
stop_load

echo "== failures in $runs runs (logs in $logs)"
if [[ ! -s $failures ]]; then
  echo "none"
  exit 0
fi
sort "$failures" | uniq -c | sort -rn
exit 1
