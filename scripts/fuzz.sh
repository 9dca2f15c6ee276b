#!/usr/bin/env bash
# Builds every fuzz target with clang (build/fuzz) and runs each for SECONDS
# (default 60), one target per job, from its seeds: the corpus kept in
# fuzz/corpus/<target>/, the seeds a target writes itself, and what earlier
# runs found (build/fuzz/corpus/<target>/). Lists every finding with its input.
# Not part of CI.
#
# Usage: scripts/fuzz.sh [-j JOBS] [SECONDS]
#   -j JOBS  cores to use: build jobs and targets run at once (default: all)
# Exit status: 0 when every target ran clean, 1 when any found something or
# did not build, 2 on bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '8,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

jobs=$(nproc)
while getopts "j:h" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
seconds=${1:-60}
(($# <= 1)) || usage
[[ $jobs =~ ^[1-9][0-9]*$ && $seconds =~ ^[1-9][0-9]*$ ]] || usage

build=build/fuzz
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tov-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

echo "== configure ($build, clang)"
CXX=clang++ CC=clang cmake -S . -B "$build" -G Ninja -DTOV_TESTS=OFF -DTOV_FUZZ=ON >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  exit 1
}
# Every program under fuzz/ is a target.
mapfile -t programs < <(ninja -C "$build" -t targets all | sed -nE 's#^(fuzz/[^:]*): CXX_EXECUTABLE_LINKER.*#\1#p' | sort)
((${#programs[@]})) || { echo "no fuzz targets found" >&2; exit 1; }
names=()
for program in "${programs[@]}"; do
  names+=("$(basename "$program")")
done

echo "== build ${#names[@]} targets"
# A target that does not build is reported; the others still run.
cmake --build "$build" -j "$jobs" --target "${names[@]}" -- -k 0 >"$build/fuzz-build.log" 2>&1 ||
  grep -E '^FAILED|error:' "$build/fuzz-build.log" | head -n 20

runs=$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"
# Every sanitizer report stops the run, undefined behaviour included.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs one target; its log and what it found go to $runs/<name>/.
run_target() {
  local program=$1 name
  name=$(basename "$program")
  local out=$runs/$name corpus=$build/corpus/$name
  mkdir -p "$out/findings" "$out/seeds" "$corpus"
  if [[ ! -x $build/$program ]] || grep -q "^FAILED: .*\b$program\b" "$build/fuzz-build.log"; then
    echo "not built" >"$out/status"
    return
  fi
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$out/findings/" "$corpus" "$out/seeds")
  [[ -d fuzz/corpus/$name ]] && args+=("fuzz/corpus/$name")
  [[ -f fuzz/corpus/$name.dict ]] && args+=(-dict="fuzz/corpus/$name.dict")
  local status=0
  # Targets that make seeds with our own encoders write them to TOV_FUZZ_SEEDS.
  TOV_FUZZ_SEEDS=$out/seeds timeout --kill-after=30 $((seconds + 180)) "$build/$program" "${args[@]}" \
    >"$out/log" 2>&1 || status=$?
  echo "$status" >"$out/status"
}

echo "== run each for ${seconds}s, $jobs at a time"
started=0
for program in "${programs[@]}"; do
  if ((started >= jobs)); then
    wait -n || true
  fi
  run_target "$program" &
  started=$((started + 1))
done
wait

# The lines of a log that say what went wrong: the target's own message, the
# sanitizer's summary, the first frames of our code.
describe() {
  sed -E 's/^\s*NEW_(FUNC|PC)[^:]*: *//' "$1" |
    grep -vE '^(#[0-9]|INFO:|MS:|[Bb]ase64:|stat::|Done |\s*$|0x|\\x|artifact_prefix|Test unit written)' |
    grep -vE '^\s+#[0-9]+ .* in (__|fuzzer::|LLVMFuzzer|main|_start|std::)' | head -n 8 | sed 's/^/    /'
}

echo "== results"
clean=0 failed=0
findings=()
for program in "${programs[@]}"; do
  name=$(basename "$program")
  out=$runs/$name
  status=$(cat "$out/status" 2>/dev/null || echo "no status")
  if [[ $status == "not built" ]]; then
    printf '%-36s not built\n' "$name"
    failed=$((failed + 1))
    continue
  fi
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$out/log" | tail -n 1)
  cov=$(grep -oE ' cov: [0-9]+' "$out/log" | tail -n 1 | grep -oE '[0-9]+' || true)
  mapfile -t found < <(find "$out/findings" -type f ! -name 'slow-unit-*' | sort)
  if [[ $status == 0 && ${#found[@]} == 0 ]]; then
    printf '%-36s clean    %10s runs  cov %s\n' "$name" "${execs:-?}" "${cov:-?}"
    clean=$((clean + 1))
    continue
  fi
  printf '%-36s FINDING  %10s runs  (exit %s)\n' "$name" "${execs:-?}" "$status"
  failed=$((failed + 1))
  findings+=("$name")
done

for name in "${findings[@]}"; do
  out=$runs/$name
  echo
  echo "== finding: $name (log: $out/log)"
  describe "$out/log"
  mapfile -t found < <(find "$out/findings" -type f ! -name 'slow-unit-*' | sort)
  ((${#found[@]})) || echo "  no input saved: the target stopped outside an input (see the log)"
  for file in "${found[@]}"; do
    size=$(stat -c %s "$file")
    echo "  input: $file ($size bytes)"
    if ((size <= 4096)); then
      echo "  base64: $(base64 -w0 "$file")"
    fi
  done
done

echo
echo "== ${#programs[@]} targets, ${seconds}s each: $clean clean, $failed with findings or not built"
((failed == 0))
