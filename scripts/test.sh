#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs the concurrency
# tests again under ThreadSanitizer. Says how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
stage_start=0
begin() {
  echo "== $1"
  stage_name=$1
  stage_start=$(date +%s)
}
end() {
  local seconds=$(($(date +%s) - stage_start))
  stages+=("$(printf '%-66s %4d:%02d' "$stage_name" $((seconds / 60)) $((seconds % 60)))")
}
summaries=()
# Each test's time, "seconds name (build)", of every run.
test_times=$(mktemp)
report() {
  echo "== stage times"
  printf '%s\n' "${stages[@]}"
  # The test runs' closing lines, last.
  if ((${#summaries[@]})); then
    printf '%s\n' "${summaries[@]}"
  fi
  if [[ -s $test_times ]]; then
    echo "== the ten slowest tests"
    # awk reads to the end: a reader that stopped early would kill sort with
    # SIGPIPE, which pipefail turns into the run's exit status.
    sort -rn "$test_times" | awk 'NR <= 10 { printf "%8.1f s  %s %s\n", $1, $2, $3 }'
  fi
  rm -f "$test_times"
}
# Runs ctest and keeps its closing line and each test's time; the first
# argument names the build in the list of slowest tests.
run_ctest() {
  local build=$1
  shift
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  summaries+=("$(grep -E '^[0-9]+% tests passed|^No tests were found' "$log" | tail -n 1)")
  sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec\$/\2 \1 ($build)/p" "$log" >>"$test_times"
  rm -f "$log"
  return "$status"
}
trap report EXIT

begin "install"
scripts/install-deps.sh
end

jobs=$(nproc)
# The environment of the builds and runs, and the configure flags.
source scripts/build-settings.sh

begin "configure (address and undefined-behaviour sanitizers)"
cmake -S . -B build/asan "${flags[@]}" "${asan_flags[@]}" >/dev/null
end

begin "build (address and undefined-behaviour sanitizers)"
cmake --build build/asan -j "$jobs"
end

begin "build (thread sanitizer, concurrency tests only)"
cmake -S . -B build/tsan "${flags[@]}" -DTOV_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"
end

# The tests wait on their servers and child processes for about a quarter of
# their time: twice as many at once as there are cores keeps the cores busy.
test_jobs=$((jobs * 2))

begin "tests under thread sanitizer"
run_ctest tsan --test-dir build/tsan --output-on-failure -j "$test_jobs" --no-tests=ignore
end

begin "tests"
run_ctest asan --test-dir build/asan --output-on-failure -j "$test_jobs"
end
