#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again; quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  g++ clang libclang-rt-14-dev cmake ninja-build ccache pkg-config git
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the code is built over
  libicu-dev libxml2-dev libsimdjson-dev libsqlite3-dev zlib1g-dev libssl-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libcurl4-openssl-dev libcpp-httplib-dev
  # libraries benchmarks compare against
  rapidjson-dev nlohmann-json3-dev libspdlog-dev libsqlitecpp-dev
  # command-line tools the tests call
  sqlite3 gzip openssl
  # peers the tests start
  nginx dnsmasq-base
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
