#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run
# again: it only asks apt when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config g++ git
  clang-14 libclang-rt-14-dev clang-format-14
  libmnl-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 iptables docker.io busybox-static procps kmod
)

missing=()
for p in "${packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
