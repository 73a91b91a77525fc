#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and fuzz.
# Safe to run any number of times.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libcurl4-openssl-dev zlib1g-dev libmongoc-dev libbson-dev libgsasl-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
  clang libclang-rt-14-dev clang-format lld
  iproute2 util-linux curl openssl ca-certificates nghttp2-server python3 strace valgrind
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Two checkouts may set up at once on one machine: the second waits for the first instead of
# failing on apt's locks.
sudo_if_needed flock /var/lock/bidding-tools-setup.lock sh -c '
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq &&
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null' setup "${packages[@]}"
