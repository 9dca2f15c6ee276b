#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again; quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  g++ clang libclang-rt-14-dev cmake ninja-build ccache pkg-config git binutils lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the code is built over
  libicu-dev libxml2-dev libsimdjson-dev libsqlite3-dev zlib1g-dev libssl-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libcurl4-openssl-dev libcpp-httplib-dev
  libidn-dev libprotobuf-c-dev protobuf-c-compiler
  libcairo2-dev libpango1.0-dev libsdl2-dev libx11-dev fonts-noto-cjk
  # the emoji text falls back to, and the icon font the pictures are drawn from
  fonts-noto-color-emoji fonts-material-design-icons-iconfont
  libopencore-amrnb-dev duktape-dev
  # the Han readings the contacts' pinyin initials are generated from
  unicode-data bzip2
  # stack walking in crash reports
  libunwind-dev
  # the desktop opener links go to
  xdg-utils
  # libraries benchmarks compare against
  rapidjson-dev nlohmann-json3-dev libspdlog-dev libsqlitecpp-dev libstrophe-dev
  libmosquitto-dev
  # command-line tools the tests call
  sqlite3 gzip openssl protobuf-compiler
  xvfb xdotool x11-xserver-utils imagemagick x11-apps
  # the debugger that holds the program where a test places the display's loss
  gdb
  # the CPU load of scripts/stress-tests.sh
  stress-ng
  # peers the tests start (never as services)
  dnsmasq-base nginx prosody apache2 tinyproxy microsocks mosquitto mosquitto-clients
)

echo "install-deps: checking that the ${#packages[@]} Debian packages of the build, the tests and the demo are installed"
# One query for all of them: the demo runs this at each start.
declare -A installed=()
while read -r name state; do
  [[ "$state" == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all of them are installed"
  exit 0
fi

echo "install-deps: installing the ${#missing[@]} missing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Server packages would start their services (two of them on port 80): a
# policy that refuses every start holds for the length of the install.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
$sudo apt-get update -qq
status=0
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if ((own_policy)); then $sudo rm -f "$policy"; fi
exit $status
