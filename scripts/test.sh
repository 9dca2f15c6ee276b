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
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tov-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# The test binaries share a precompiled header, which ccache takes only so.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# Line tables are all the sanitizers' reports need.
flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1")
# Each library and test binary compiles as one translation unit: its headers
# are parsed and its inline code made once, and names local to one file that
# clash with another file of the target (developers' unity batches join them
# too) fail this build, naming both files.
flags+=(-DTOV_UNITY_BATCH=0 -DTOV_UNITY_TEST_BATCH=0)

begin "configure (address and undefined-behaviour sanitizers)"
cmake -S . -B build/asan "${flags[@]}" -DTOV_SANITIZE=ON >/dev/null
end

begin "build (address and undefined-behaviour sanitizers)"
cmake --build build/asan -j "$jobs"
end

begin "build (thread sanitizer, concurrency tests only)"
cmake -S . -B build/tsan "${flags[@]}" -DTOV_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"
end

# The concurrency tests wait on their servers and child processes for about a
# quarter of their time: twice as many at once as there are cores keeps the
# cores busy. The whole suite stays at one a core: with twice as many, the
# chat centre's first send after login sometimes finds its stream closed.
test_jobs=$((jobs * 2))

begin "tests under thread sanitizer"
run_ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" --no-tests=ignore
end

begin "tests"
run_ctest --test-dir build/asan --output-on-failure -j "$jobs"
end
