#!/usr/bin/env bash
# Runs the tests on Debian's stock kernel of an architecture, in a QEMU guest
# (TCG emulation; KVM is not used).
#
#   scripts/test-vm.sh amd64|arm64 [CTEST-ARGS...]   the unit and netns tests
#   scripts/test-vm.sh amd64|arm64 -- CMD [ARG...]   CMD instead, in the build tree
#
# The guest's kernel is the architecture's linux-image package of a Debian
# release: Debian 13 (trixie, 6.12), the current stable, unless
# QOS_VM_RELEASE=bookworm (Debian 12, 6.1). Its root file system is made of
# Debian packages of the architecture and of the host's own release, which
# the test binaries are built against (mmdebstrap); the
# source and build trees are shared into it over virtio-9p at the paths they
# have here, so the test binaries find their files where they were built.
# The tests run from the build tree: build/ for amd64 (the native build),
# build-arm64/ for arm64 (built here with the cross toolchain unless
# QOS_VM_NO_BUILD=1). The kernel and the root file system are cached in the
# build tree's vm/ folder; a second run fetches nothing.
#
# Exit status: that of ctest or CMD in the guest; 124 when the guest ran out
# of time, 125 when it could not be set up or did not report.
#
# Environment: QOS_VM_RELEASE (trixie or bookworm: the kernel's release,
# default trixie), QOS_BUILD_DIR (build tree), QOS_VM_TIMEOUT (seconds, default
# 3600), QOS_VM_CPUS (2), QOS_VM_MEMORY (MB, 2048), QOS_VM_NO_BUILD=1 (use the
# build tree as it is), QOS_VM_TARGETS (build only these targets; ctest then
# sees only their tests).
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=vm/lib.sh
. "$root/scripts/vm/lib.sh"

usage() {
  echo "usage: $0 amd64|arm64 [CTEST-ARGS...] | [-- CMD [ARG...]]" >&2
  exit 2
}
(($# >= 1)) || usage
arch=$1
shift
vm_arch "$arch" || usage
vm_release "${QOS_VM_RELEASE:-}" || usage
cmd=()
ctest_args=()
if (($# > 0)) && [[ $1 == -- ]]; then
  shift
  (($# > 0)) || usage
  cmd=("$@")
else
  ctest_args=("$@")
fi

case "$arch" in
amd64) build="${QOS_BUILD_DIR:-$root/build}" ;;
arm64) build="${QOS_BUILD_DIR:-$root/build-arm64}" ;;
esac
jobs="$(nproc 2>/dev/null || echo 2)"
total_start=$(vm_now)

setup_args=(--vm)
[[ $arch == arm64 ]] && setup_args+=(--arm64)
bash "$root/scripts/setup.sh" "${setup_args[@]}" || exit 125

if [[ ${QOS_VM_NO_BUILD:-0} != 1 ]]; then
  start=$(vm_now)
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if [[ $arch == arm64 && $(uname -m) != aarch64 ]]; then
    config+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
  fi
  cmake -S "$root" -B "$build" "${config[@]}" >/dev/null || exit 125
  targets=()
  # shellcheck disable=SC2206 # a list of target names
  [[ -n ${QOS_VM_TARGETS:-} ]] && targets=(--target ${QOS_VM_TARGETS})
  cmake --build "$build" -j"$jobs" "${targets[@]}" || exit 125
  vm_log "stage build: $(vm_since "$start") s"
fi
[[ -f $build/CMakeCache.txt ]] || {
  vm_log "no build tree at $build"
  exit 125
}
build="$(cd "$build" && pwd)"

vmdir=$build/vm
mkdir -p "$vmdir" || exit 125
start=$(vm_now)
vm_kernel "$vmdir" || exit 125
vm_log "stage kernel: $(vm_since "$start") s"

# What the tests need in the guest: the tools they run, the libraries the
# binaries link, ctest itself.
packages=(
  mount iproute2 iptables kmod procps openssl netbase cmake
  libmnl0 libssl3 libcurl4 zlib1g libfmt9 libstdc++6 libbenchmark1debian iperf3
)
start=$(vm_now)
vm_rootfs "$vmdir" rootfs "$root/scripts/vm/init" "${packages[@]}" || exit 125
vm_log "stage rootfs: $(vm_since "$start") s"

# The run share: what to mount, what to run, and where the status comes back.
run=$(mktemp -d "$vmdir/run.XXXXXX") || exit 125
trap 'rm -rf "$run"' EXIT
shares=("qosrun=$run" "qossrc=$root")
echo "qossrc $root" >"$run/mounts"
case "$build/" in
"$root"/*) ;;
*)
  shares+=("qosbuild=$build")
  echo "qosbuild $build" >>"$run/mounts"
  ;;
esac
{
  printf 'export QOS_VM_ARCH=%q QOS_VM_RELEASE=%q QOS_SRC=%q QOS_BUILD=%q\n' "$arch" "$VM_RELEASE" "$root" "$build"
  printf 'exec bash %q' "$root/scripts/vm/guest.sh"
  if ((${#cmd[@]})); then
    printf ' %q' -- "${cmd[@]}"
  else
    printf ' %q' "${ctest_args[@]}"
  fi
  echo
} >"$run/run"

vm_log "booting $arch guest, kernel $(cat "$VM_KDIR/version") of $VM_RELEASE"
boot_start=$(vm_now)
booted=""
guest_status=""
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line"
  case "$line" in
  "qos-vm: booted "*)
    [[ -n $booted ]] || {
      booted=$(vm_since "$boot_start")
      vm_log "stage boot: $booted s (kernel uptime $(awk '{ print $3 }' <<<"$line") s)"
    }
    ;;
  "qos-vm: exit "*) guest_status=${line#qos-vm: exit } ;;
  esac
done < <(vm_boot "$vmdir/rootfs.cpio" "${QOS_VM_TIMEOUT:-3600}" "" "${shares[@]}" 2>&1)
wait $! 2>/dev/null
qemu_status=$?
vm_log "stage guest: $(vm_since "$boot_start") s (boot and run)"

status=$(vm_exit_status "$run" "$qemu_status" "$guest_status" "${QOS_VM_TIMEOUT:-3600}")
vm_log "total: $(vm_since "$total_start") s, exit status $status"
exit "$status"
