#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run
# again: it only asks apt when something is missing.
#   --vm     also what the test guests need (QEMU, mmdebstrap; scripts/test-vm.sh)
#   --arm64  also the arm64 cross build: the architecture added to dpkg, the
#            cross compiler, the arm64 builds of the libraries, and qemu-user
#            registered with binfmt_misc (for the arm64 root file system)
#   --package  also the Debian packaging tools (scripts/package.sh)
set -euo pipefail

vm=0
arm64=0
package=0
for arg in "$@"; do
  case "$arg" in
  --vm) vm=1 ;;
  --arm64) arm64=1 ;;
  --package) package=1 ;;
  *)
    echo "usage: $0 [--vm] [--arm64] [--package]" >&2
    exit 2
    ;;
  esac
done

packages=(
  build-essential cmake pkg-config g++ git
  clang-14 libclang-rt-14-dev clang-format-14
  libmnl-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 iptables docker.io busybox-static procps kmod libfaketime
  python3-prometheus-client tmux
)
if ((vm)); then
  packages+=(qemu-system-x86 mmdebstrap cpio)
fi
if ((package)); then
  packages+=(debhelper dpkg-dev fakeroot lintian)
fi
if ((arm64)); then
  packages+=(qemu-system-arm qemu-user-static binfmt-support arch-test g++-aarch64-linux-gnu
    pkg-config:arm64 libmnl-dev:arm64 libssl-dev:arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64 libfmt-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64)
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

if ((arm64)); then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup: adding the arm64 architecture"
    "${sudo[@]}" dpkg --add-architecture arm64
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  fi
fi

# Installed, for the architecture named or else the machine's own (or "all").
installed() {
  local p=$1 native
  native=$(dpkg --print-architecture)
  [[ $p == *:* ]] || p="$p:$native"
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == "install ok installed" ]] ||
    [[ "$(dpkg-query -W -f='${Status}' "${p%:*}:all" 2>/dev/null)" == "install ok installed" ]]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages present"
else
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
fi

# mmdebstrap runs the arm64 packages' maintainer scripts through qemu-user.
if ((arm64)) && [[ $(uname -m) != aarch64 ]]; then
  if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
    "${sudo[@]}" update-binfmts --enable qemu-aarch64
  fi
fi
exit 0
