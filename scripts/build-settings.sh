# Sourced by scripts/test.sh and scripts/stress-tests.sh: the environment of
# the builds and test runs, and the configure flags both builds share (in
# `flags`; each build adds its sanitizer).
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
