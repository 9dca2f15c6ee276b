# Sourced by scripts/test.sh and scripts/stress-tests.sh: the environment of
# the builds and test runs, and the configure flags both builds share (in
# `flags`; each build adds its sanitizer: `asan_flags` or -DTOV_TSAN=ON).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tov-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# The test binaries share a precompiled header, which ccache takes only so.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# Line tables are all the sanitizers' reports need.
flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1")
# The sanitized build of every test. It compiles the benchmarks' and fuzz
# targets' sources too, syntax only, so that what builds here builds in
# every configuration the README names.
asan_flags=(-DTOV_SANITIZE=ON -DTOV_SOURCE_CHECK=ON)
