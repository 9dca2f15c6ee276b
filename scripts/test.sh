#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, and beside them builds and
# runs the concurrency tests again under ThreadSanitizer. Says how long each
# stage took, and which tests took the longest.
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
    sort -rn "$test_times" | head -n 10 | awk '{ printf "%8.1f s  %s %s\n", $1, $2, $3 }'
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

# The tests wait on their servers and child processes for part of their
# time: twice as many at once as there are cores keeps the cores busy.
test_jobs=$((jobs * 2))

# Beside the tests, the thread-sanitizer build (at a lower priority: it takes
# what the tests leave of the cores) and then its tests. Its output is shown
# once the tests are done.
tsan_dir=$(mktemp -d)
(
  set +e
  started=$(date +%s)
  {
    cmake -S . -B build/tsan "${flags[@]}" -DTOV_TSAN=ON >/dev/null && nice -n 10 cmake --build build/tsan -j "$jobs"
  } >"$tsan_dir/build.log" 2>&1
  status=$?
  echo $(($(date +%s) - started)) >"$tsan_dir/build.seconds"
  if ((status == 0)); then
    started=$(date +%s)
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore >"$tsan_dir/tests.log" 2>&1
    status=$?
    echo $(($(date +%s) - started)) >"$tsan_dir/tests.seconds"
  fi
  echo "$status" >"$tsan_dir/status"
) &
tsan_pid=$!

begin "tests, and beside them the thread-sanitizer build and its tests"
asan_status=0
run_ctest asan --test-dir build/asan --output-on-failure -j "$test_jobs" || asan_status=$?
wait "$tsan_pid" || true
end

# The thread-sanitizer side's own times and output.
side_stage() {
  if [[ -f $tsan_dir/$2.seconds ]]; then
    local seconds
    seconds=$(<"$tsan_dir/$2.seconds")
    stages+=("$(printf '%-66s %4d:%02d' "  $1" $((seconds / 60)) $((seconds % 60)))")
  fi
}
side_stage "of which beside the tests: thread-sanitizer build" build
side_stage "of which beside the tests: tests under thread sanitizer" tests
echo "== build (thread sanitizer, concurrency tests only)"
cat "$tsan_dir/build.log"
tsan_status=$(cat "$tsan_dir/status" 2>/dev/null || echo 1)
if [[ -f $tsan_dir/tests.log ]]; then
  echo "== tests under thread sanitizer"
  cat "$tsan_dir/tests.log"
  summaries+=("$(grep -E '^[0-9]+% tests passed|^No tests were found' "$tsan_dir/tests.log" | tail -n 1) (thread sanitizer)")
  sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec\$/\2 \1 (tsan)/p" "$tsan_dir/tests.log" >>"$test_times"
fi
rm -rf "$tsan_dir"
if ((tsan_status != 0)); then
  echo "test.sh: the thread-sanitizer build or its tests failed (exit $tsan_status)" >&2
fi
if ((asan_status != 0)); then
  exit "$asan_status"
fi
exit "$tsan_status"
