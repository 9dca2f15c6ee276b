#!/usr/bin/env bash
# Usage: scripts/kill-after-save.sh [RUNS] [BUILD]
# Changes the nickname in 个人资料设置 (tov headless, against a devserver of
# its own) and ends tov the moment "修改成功" shows: RUNS times (default 10)
# with SIGKILL, then RUNS times with SIGTERM, pinned to two cores beside a CPU
# load on them. Prints for each run whether the new name is in the saved
# session of config/defaults.plist, and tov's exit status (128+N: signal N).
# BUILD is the build folder (default build/asan), built beforehand. Not part
# of CI: it shows what a user who ends the program at that moment keeps.
#
# STRESS_CORES (default 0,1) picks the cores; STRESS_LOAD (default 100) is the
# percentage each of the load's workers keeps its core busy.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
build=${2:-build/asan}
cores=${STRESS_CORES:-0,1}
load=${STRESS_LOAD:-100}
tov=$build/app/tov
server=$build/tools/devserver/tov-devserver
for program in "$tov" "$server"; do
  [[ -x $program ]] || { echo "$program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
server_pid= load_pid=
finish() {
  for pid in $load_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/files"
"$server" --port 0 --db "$work/devserver.sqlite" --files "$work/files" >"$work/server.out" 2>&1 &
server_pid=$!
until grep -q '^listening on ' "$work/server.out"; do
  kill -0 "$server_pid" || { cat "$work/server.out" >&2; exit 1; }
  sleep 0.1
done
listening=$(head -n 1 "$work/server.out")
api="http://${listening#listening on }/api.ashx"

ncores=$(tr ',' '\n' <<<"$cores" | wc -l)
taskset -c "$cores" stress-ng --cpu "$ncores" --cpu-load "$load" --quiet &
load_pid=$!

# Whether the saved session in the home's defaults holds the text.
saved() {
  local plist=$1/config/defaults.plist
  [[ -f $plist ]] || return 1
  awk '/<key>LoginUser<\/key>/ { getline; print }' "$plist" | sed 's/.*<data>//; s/<\/data>.*//' |
    base64 -d 2>/dev/null | grep -qF "$2"
}

kept=0 total=0
for signal in KILL TERM; do
  for ((i = 1; i <= runs; i++)); do
    name="改名$signal$i"
    home=$work/home-$signal-$i
    mkdir -p "$home"
    script=$work/rename-$signal-$i.scenario
    printf '%s\n' 'tap "更多"' 'wait 1' 'tap "个人资料设置"' 'wait 1' 'tap "个性名字:"' 'wait 1' \
      'tap class:UITextField' 'key select-all' "type \"$name\"" 'tap "完成"' 'wait-for "修改成功" 120' 'tree' \
      'wait-for "nowhere" 120' >"$script"
    coproc TOV { TOV_HOME=$home exec taskset -c "$cores" "$tov" --set "api.url=$api" \
      --demo-sign-in 13900000004 123456 --headless --script "$script" 2>"$home/stderr"; }
    pid=$TOV_PID
    shown=no
    while read -r line <&"${TOV[0]}"; do
      if [[ $line == *修改成功* ]]; then
        kill -"$signal" "$pid"
        shown=yes
        break
      fi
    done
    status=0
    { wait "$pid"; } 2>/dev/null || status=$?
    on_disk=no
    if saved "$home" "$name"; then
      on_disk=yes
      kept=$((kept + 1))
    fi
    total=$((total + 1))
    echo "SIG$signal run $i: message shown $shown, new name on disk $on_disk, exit status $status"
  done
done
echo "new name on disk in $kept of $total runs"
