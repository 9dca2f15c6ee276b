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
report() {
  echo "== stage times"
  printf '%s\n' "${stages[@]}"
  # The test runs' closing lines, last.
  if ((${#summaries[@]})); then
    printf '%s\n' "${summaries[@]}"
  fi
}
# Runs ctest and keeps its closing line.
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  summaries+=("$(grep -E '^[0-9]+% tests passed|^No tests were found' "$log" | tail -n 1)")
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
run_ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" --no-tests=ignore
end

begin "tests"
run_ctest --test-dir build/asan --output-on-failure -j "$test_jobs"
end
