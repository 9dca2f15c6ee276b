#!/usr/bin/env bash
# Builds every fuzz target with clang (build/fuzz) and runs each for SECONDS
# (default 60), one target per job, from its seeds: the corpus kept in
# fuzz/corpus/<target>/, the seeds a target writes itself, and what earlier
# runs reached (build/fuzz/corpus/<target>/). What earlier runs found
# (build/fuzz/findings/<target>/) is replayed first: an input that still fails
# is reported again without a new run; one that passes now joins the kept
# corpus. Lists every finding with its input. Not part of CI.
#
# Usage: scripts/fuzz.sh [-j JOBS] [SECONDS]
#   -j JOBS  cores to use: build jobs and targets run at once (default: all)
# Exit status: 0 when every target ran clean, 1 when any found something, did
# not build or has no seeds, 2 on bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '10,11p' "$0" | sed 's/^# \{0,1\}//' >&2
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
mkdir -p "$build"
CXX=clang++ CC=clang cmake -S . -B "$build" -G Ninja -DTOV_TESTS=OFF -DTOV_FUZZ=ON >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log"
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
build_status=0
cmake --build "$build" -j "$jobs" --target "${names[@]}" -- -k 0 >"$build/fuzz-build.log" 2>&1 || build_status=$?
((build_status == 0)) || grep -E '^FAILED|error:' "$build/fuzz-build.log" | sed -n '1,20p'

# A target is built when neither it nor anything it is made from failed to
# build (ninja names each output it failed to make): a program left from an
# earlier build of sources that no longer compile is not.
declare -A unbuilt=()
if ((build_status != 0)); then
  sed -nE 's/^FAILED: //p' "$build/fuzz-build.log" | tr ' ' '\n' | sed '/^$/d' | sort -u >"$build/fuzz-failed"
  for i in "${!programs[@]}"; do
    if [[ ! -s $build/fuzz-failed ]] ||
      { echo "${programs[$i]}"; ninja -C "$build" -t inputs "${names[$i]}"; } | grep -qxFf "$build/fuzz-failed"; then
      unbuilt[${names[$i]}]=1
    fi
  done
fi

runs=$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"
# Every sanitizer report stops the run, undefined behaviour included.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Earlier findings stay in $build/findings/<name>/ until they pass.
findings_of() {
  { find "$build/findings/$1" -type f ! -name 'slow-unit-*' 2>/dev/null || true; } | sort
}

# Runs one target; its log goes to $runs/<name>/, what it finds to
# $build/findings/<name>/.
run_target() {
  local program=$1 name
  name=$(basename "$program")
  local out=$runs/$name corpus=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$out/seeds" "$out/replayed" "$corpus" "$findings"
  if [[ -n ${unbuilt[$name]:-} || ! -x $build/$program ]]; then
    echo "not built" >"$out/status"
    return
  fi
  local limits=(-timeout=25 -rss_limit_mb=2048)
  # Targets that make seeds with our own encoders write them to TOV_FUZZ_SEEDS.
  export TOV_FUZZ_SEEDS=$out/seeds
  local earlier status=0
  mapfile -t earlier < <(findings_of "$name")
  if ((${#earlier[@]})); then
    timeout --kill-after=30 $((25 * ${#earlier[@]} + 180)) "$build/$program" "${limits[@]}" \
      -artifact_prefix="$out/replayed/" "${earlier[@]}" >"$out/log" 2>&1 || status=$?
    if ((status != 0)); then
      echo "$status replayed" >"$out/status"
      return
    fi
    # Mended: kept as seeds from now on.
    mv "${earlier[@]}" "$corpus/"
  fi
  local args=(-max_total_time="$seconds" "${limits[@]}" -print_final_stats=1 -artifact_prefix="$findings/"
    "$corpus" "$out/seeds")
  [[ -d fuzz/corpus/$name ]] && args+=("fuzz/corpus/$name")
  [[ -f fuzz/corpus/$name.dict ]] && args+=(-dict="fuzz/corpus/$name.dict")
  timeout --kill-after=30 $((seconds + 180)) "$build/$program" "${args[@]}" >>"$out/log" 2>&1 || status=$?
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
    grep -vE '^\s+#[0-9]+ .* in (__|fuzzer::|LLVMFuzzer|main|_start|std::)' | sed -n '1,8s/^/    /p'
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
  mapfile -t found < <(findings_of "$name")
  if [[ $status == *replayed ]]; then
    printf '%-36s FINDING  replayed from an earlier run (exit %s)\n' "$name" "${status%% *}"
    failed=$((failed + 1))
    findings+=("$name")
    continue
  fi
  if [[ $status != 0 || ${#found[@]} != 0 ]]; then
    printf '%-36s FINDING  %10s runs  (exit %s)\n' "$name" "${execs:-?}" "$status"
    failed=$((failed + 1))
    findings+=("$name")
    continue
  fi
  # Every target starts from a few inputs: kept ones or its own.
  seeds=$({ find "fuzz/corpus/$name" "$out/seeds" -type f 2>/dev/null || true; } | wc -l)
  if ((seeds == 0)); then
    printf '%-36s no seeds (add some to fuzz/corpus/%s/)\n' "$name" "$name"
    failed=$((failed + 1))
    continue
  fi
  printf '%-36s clean    %10s runs  cov %s\n' "$name" "${execs:-?}" "${cov:-?}"
  clean=$((clean + 1))
done

for name in "${findings[@]}"; do
  out=$runs/$name
  echo
  echo "== finding: $name (log: $out/log)"
  describe "$out/log"
  mapfile -t found < <(findings_of "$name")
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
echo "== ${#programs[@]} targets, ${seconds}s each: $clean clean, $failed with findings, not built or without seeds"
((failed == 0))
