#!/usr/bin/env bash
# The demo: installs what is missing, builds tov and tov-devserver, starts the
# devserver with its demo school on a free loopback port, signs a demo parent
# in and opens tov against it. When tov's window closes (or this script is
# stopped), everything it started is stopped and its scratch folder removed.
#
#     scripts/demo.sh [-- tov arguments...]
#
# Environment: TOV_DEMO_BUILD_DIR uses an existing build instead of build/demo
# (nothing is built then); TOV_DEMO_ACCOUNT and TOV_DEMO_PASSWORD pick the
# account signed in.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == "--" ]]; then shift; fi

if [[ -z ${DISPLAY:-} ]]; then
  echo "demo: there is no display (DISPLAY is not set); run it on a desktop, or under Xvfb:" >&2
  echo "      Xvfb :5 -screen 0 640x1136x24 & DISPLAY=:5 scripts/demo.sh" >&2
  exit 1
fi

scripts/install-deps.sh

build=${TOV_DEMO_BUILD_DIR:-}
if [[ -z $build ]]; then
  build=build/demo
  echo "demo: configuring the build in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOV_TESTS=OFF
  if [[ -x $build/app/tov ]]; then
    echo "demo: building tov and tov-devserver (only what changed since the last build)"
  else
    files=$(ninja -C "$build" -t commands tov tov-devserver | grep -c -- ' -c ' || true)
    echo "demo: the first build of tov and tov-devserver compiles $files files: expect 10 to 20 minutes" \
      "on two cores, less with more ($(nproc) here); later builds redo only what changed"
  fi
  cmake --build "$build" --target tov tov-devserver -j "$(nproc)"
fi
tov=$build/app/tov
devserver=$build/tools/devserver/tov-devserver
for program in "$tov" "$devserver"; do
  [[ -x $program ]] || { echo "demo: $program is missing" >&2; exit 1; }
done

state=$(mktemp -d "${TMPDIR:-/tmp}/tov-demo-XXXXXX")
server_pid=""
tov_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [[ -n $tov_pid ]] && kill -0 "$tov_pid" 2>/dev/null; then
    kill "$tov_pid" 2>/dev/null || true
    wait "$tov_pid" 2>/dev/null || true
  fi
  if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
  echo "demo: stopped"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$state/files" "$state/inbox" "$state/home"
"$devserver" --port 0 --db "$state/devserver.sqlite" --files "$state/files" >"$state/devserver.out" 2>"$state/devserver.log" &
server_pid=$!
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening on //p' "$state/devserver.out" | head -n 1)
  [[ -n $address ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $address ]]; then
  echo "demo: tov-devserver did not start:" >&2
  cat "$state/devserver.log" >&2
  exit 1
fi
base="http://$address"
echo "demo: tov-devserver pid $server_pid on $base"

account=${TOV_DEMO_ACCOUNT:-13900000001}
password=${TOV_DEMO_PASSWORD:-123456}
cat <<EOF
demo: accounts of the demo school (password for all: 123456)
        13800000001 王丽华 (principal)     13800000002 李静 (head teacher, class 11)
        13900000001 刘强 (parent, class 11) 13900000002 陈芳 (parent, class 11)
      signed in: $account
      a remote notification: echo '{"aps":{"alert":"新通知"}}' > $state/inbox/1.json
EOF

TOV_HOME="$state/home" "$tov" \
  --set "api.url=$base/api.ashx" \
  --set "push.channel.restBase=$base" \
  --set "push.channel.statisticsUrl=$base/pushlog" \
  --set "analytics.url=$base" \
  --set "analytics.registrationUrl=$base" \
  --set "push.deviceToken=0123456789abcdef0123456789abcdef" \
  --set "push.inbox=$state/inbox" \
  --demo-sign-in "$account" "$password" "$@" &
tov_pid=$!
echo "demo: tov pid $tov_pid"
status=0
wait "$tov_pid" || status=$?
tov_pid=""
exit "$status"
