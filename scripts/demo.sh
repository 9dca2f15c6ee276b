#!/usr/bin/env bash
# The demo: installs what is missing, builds tov and tov-devserver, starts the
# devserver with its demo school and a private prosody that knows the demo
# accounts, each on a free loopback port, and opens tov against them at the
# welcome screen, where the printed accounts sign in. When tov's window closes
# (or this script is stopped), everything it started is stopped by its pid
# and its scratch folder removed.
#
#     scripts/demo.sh [--teacher] [-- tov arguments...]
#
# (`-- --demo-sign-in NAME PASSWORD` types an account into the login screen.)
# --teacher opens a second window beside the first, signed in as the head
# teacher of class 11 (13800000002), to chat with a parent of that class.
# Environment: TOV_DEMO_BUILD_DIR uses an existing build instead of build/demo
# (nothing is built then); TOV_PICTURES is the image picker's folder (by
# default one the demo fills with the demo school's pictures).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo-processes.sh

teacher=0
if [[ ${1:-} == "--teacher" ]]; then teacher=1; shift; fi
if [[ ${1:-} == "--" ]]; then shift; fi

if [[ -z ${DISPLAY:-} ]]; then
  echo "demo: there is no display (DISPLAY is not set); run it on a desktop, or under Xvfb:" >&2
  echo "      Xvfb :5 -screen 0 1024x768x24 & DISPLAY=:5 scripts/demo.sh" >&2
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
chat_pid=""
tov_pid=""
teacher_pid=""
cleanup() {
  trap - EXIT INT TERM
  stop_pid "$tov_pid"
  stop_pid "$teacher_pid"
  stop_pid "$chat_pid"
  stop_pid "$server_pid"
  rm -rf "$state"
  echo "demo: stopped"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$state/files" "$state/inbox" "$state/home" "$state/teacher-home" "$state/teacher-inbox"
start_devserver "$devserver" "$state" || exit 1
base="http://$address"
echo "demo: tov-devserver pid $server_pid on $base"

# The image picker's folder: the demo school's own pictures unless one is given.
if [[ -z ${TOV_PICTURES:-} ]]; then
  mkdir -p "$state/pictures"
  cp "$state"/files/demo/*_large.png "$state/pictures/" 2>/dev/null || true
  export TOV_PICTURES=$state/pictures
fi

# The chat server: prosody with its own config, data and self-signed
# certificate (which tov is told to trust), knowing every account of the
# demo school with the demo password.
password=123456
chat=$state/chat
mkdir -p "$chat/data" "$chat/certs"
if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$chat/localhost.key" -out "$chat/localhost.crt" 2>"$chat/openssl.log"; then
  echo "demo: the chat server's certificate could not be made:" >&2
  cat "$chat/openssl.log" >&2
  exit 1
fi
# A loopback port nothing answers on.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}
write_chat_config() {
  cat >"$chat/prosody.cfg.lua" <<EOF
daemonize = false
run_as_root = true
pidfile = "$chat/prosody.pid"
data_path = "$chat/data"
certificates = "$chat/certs"
interfaces = { "127.0.0.1" }
c2s_ports = { $1 }
s2s_ports = { }
ssl = { certificate = "$chat/localhost.crt", key = "$chat/localhost.key" }
log = { { levels = { min = "info" }, to = "console" } }
modules_enabled = { "roster", "saslauth", "tls", "disco", "ping" }
modules_disabled = { "s2s" }
VirtualHost "localhost"
  ssl = { certificate = "$chat/localhost.crt", key = "$chat/localhost.key" }
  c2s_require_encryption = true
EOF
}
chat_port=""
for attempt in 1 2 3; do
  port=$(free_port) || break
  write_chat_config "$port"
  if [[ $attempt == 1 ]]; then
    # Every demo account has the same password: one registration makes its
    # stored (salted, hashed) credentials, which every other account takes.
    accounts=($(sqlite3 "$state/devserver.sqlite" 'SELECT login_name FROM users ORDER BY id'))
    echo "demo: giving the ${#accounts[@]} accounts of the demo school chat accounts on a private prosody"
    if ! prosodyctl --config "$chat/prosody.cfg.lua" register "${accounts[0]}" localhost "$password" \
        >>"$chat/register.log" 2>&1; then
      echo "demo: prosody did not take the account ${accounts[0]}:" >&2
      cat "$chat/register.log" >&2
      exit 1
    fi
    stored=$chat/data/localhost/accounts
    for account in "${accounts[@]:1}"; do
      cp "$stored/${accounts[0]}.dat" "$stored/$account.dat"
    done
  fi
  echo "demo: starting prosody"
  prosody --config "$chat/prosody.cfg.lua" -F >"$chat/prosody.log" 2>&1 &
  chat_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && grep -q "Activated service 'c2s'" "$chat/prosody.log"; then
      chat_port=$port
      break
    fi
    kill -0 "$chat_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $chat_port ]] && break
  stop_pid "$chat_pid"
  chat_pid=""
done
if [[ -z $chat_port ]]; then
  echo "demo: prosody did not start:" >&2
  cat "$chat/prosody.log" >&2
  exit 1
fi
echo "demo: prosody pid $chat_pid on localhost:$chat_port"

cat <<EOF
demo: accounts of the demo school (password for all: $password), to sign in with at the welcome screen
        13800000001 王丽华 (principal)     13800000002 李静 (head teacher, class 11)
        13900000001 刘强 (parent, class 11) 13900000002 陈芳 (parent, class 11)
        13700000002 刘小明 (student, class 11: answers what 13800000002 sends)
        13700000001 杨乐乐 (student, class 12: answers what 13800000004 sends)
        13800000004 赵敏 (head teacher, class 12)
      a teacher sees the answers to her announcements under 查看反馈信息
      parents read announcements and their own answers; a second window signed in as a
      teacher to chat with: scripts/demo.sh --teacher
      a teacher (13800000002) writes to a class from the 消息 tab:
        an announcement: 通知公告, 发通知 at the top right, 选择 the class, the title and text, 发送
        homework with pictures: 教学内容, the pencil at the top right, 选择 and tick the class,
        完成, the text, the "+" under it, 从相册中选取, the album, the pictures, 完成, 发送
      (the pictures come from $TOV_PICTURES)
      a remote notification: echo '{"aps":{"alert":"新通知"}}' > $state/inbox/1.json
EOF

# The settings both windows share.
tov_settings=(
  --set "api.url=$base/api.ashx"
  --set "push.channel.restBase=$base"
  --set "push.channel.statisticsUrl=$base/pushlog"
  --set "analytics.url=$base"
  --set "analytics.registrationUrl=$base"
  --set "chat.host=localhost"
  --set "chat.port=$chat_port"
  --set "tls.trustedCertificates=$chat/localhost.crt"
)
if ((teacher)); then
  TOV_HOME="$state/teacher-home" "$tov" "${tov_settings[@]}" \
    --set "push.deviceToken=fedcba9876543210fedcba9876543210" \
    --set "push.inbox=$state/teacher-inbox" \
    --set "window.position=330,0" \
    --demo-sign-in 13800000002 "$password" &
  teacher_pid=$!
  echo "demo: the teacher's tov pid $teacher_pid (13800000002 李静)"
fi

TOV_HOME="$state/home" "$tov" "${tov_settings[@]}" \
  --set "push.deviceToken=0123456789abcdef0123456789abcdef" \
  --set "push.inbox=$state/inbox" \
  "$@" &
tov_pid=$!
echo "demo: tov pid $tov_pid; its log: $state/home/Caches/tov.log (removed when the demo stops)"
status=0
wait "$tov_pid" || status=$?
tov_pid=""
exit "$status"
