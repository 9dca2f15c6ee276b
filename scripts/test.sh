#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs the concurrency
# tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tov-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g")

echo "== build (address and undefined-behaviour sanitizers)"
cmake -S . -B build/asan "${flags[@]}" -DTOV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"

echo "== build (thread sanitizer, concurrency tests only)"
cmake -S . -B build/tsan "${flags[@]}" -DTOV_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"

echo "== tests under thread sanitizer"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore

echo "== tests"
ctest --test-dir build/asan --output-on-failure -j "$jobs"
