#!/usr/bin/env bash
# Installs the agent's Debian package in a guest that boots Debian's stock
# kernel of the architecture with systemd as PID 1, and checks the service
# there (scripts/vm/package-checks.sh says what): install, a reload shaping a
# veth line inside a WAN-line namespace, the log and the status file, stop,
# restart, crash and clean exit, upgrade, remove and purge.
#
#   scripts/test-package-vm.sh [--release trixie|bookworm] [--prebuilt] amd64|arm64
#
# The guest is a system of the release (Debian 13, trixie, unless --release
# says bookworm): its kernel and its packages. The package is built first
# (scripts/package.sh --release RELEASE ARCH) unless QOS_VM_NO_BUILD=1 and
# build-deb/ already has it. With --prebuilt it is made from the executables
# of the architecture's build tree (build/ or build-arm64/, as
# scripts/test-vm.sh builds them) instead of a build of its own; those link
# this machine's libraries, so only for this machine's release. The guest is
# made like the test guest of scripts/test-vm.sh (scripts/vm/lib.sh): the
# same kernel, cached in the same place, and a root file system of its own
# (systemd, apt, iproute2, iptables and the libraries the package depends
# on; no network).
#
# Exit status: the number of failed checks (0: all passed); 124 when the
# guest ran out of time, 125 when it could not be set up or did not report.
# Environment: QOS_VM_TIMEOUT (seconds, default 1800), QOS_VM_CPUS,
# QOS_VM_MEMORY (as for scripts/test-vm.sh), QOS_VM_NO_BUILD=1.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=vm/lib.sh
. "$root/scripts/vm/lib.sh"

release=${QOS_VM_RELEASE:-}
if [[ ${1:-} == --release ]]; then
  release=${2:-}
  shift 2 || true
fi
prebuilt=0
if [[ ${1:-} == --prebuilt ]]; then
  prebuilt=1
  shift
fi
(($# == 1)) || {
  echo "usage: $0 [--release trixie|bookworm] [--prebuilt] amd64|arm64" >&2
  exit 2
}
arch=$1
vm_arch "$arch" || exit 2
((prebuilt)) && release=${release:-$(vm_host_suite)}
vm_release "$release" || exit 2
# the guest's packages are of the release too
VM_SUITE=$VM_RELEASE
total_start=$(vm_now)

setup_args=(--vm)
[[ $arch == arm64 ]] && setup_args+=(--arm64)
bash "$root/scripts/setup.sh" "${setup_args[@]}" || exit 125

# The kernel is shared with the test guest of the same architecture.
case "$arch" in
  amd64) build="${QOS_BUILD_DIR:-$root/build}" ;;
  arm64) build="${QOS_BUILD_DIR:-$root/build-arm64}" ;;
esac

case "$VM_RELEASE" in
  bookworm) suffix=+deb12u1 ;;
  trixie) suffix=+deb13u1 ;;
esac
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)$suffix"
deb="$root/build-deb/qos_${version}_${arch}.deb"
if [[ ${QOS_VM_NO_BUILD:-0} != 1 || ! -s $deb ]]; then
  start=$(vm_now)
  if ((prebuilt)); then
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    if [[ $arch == arm64 && $(uname -m) != aarch64 ]]; then
      config+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
    fi
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" "${config[@]}" >/dev/null || exit 125
    cmake --build "$build" --target qos tcdump -j"$(nproc 2>/dev/null || echo 2)" || exit 125
    bash "$root/scripts/package.sh" --prebuilt "$build" "$arch" || exit 125
  else
    bash "$root/scripts/package.sh" --release "$VM_RELEASE" "$arch" || exit 125
  fi
  vm_log "stage package: $(vm_since "$start") s"
fi
[[ -s $deb ]] || {
  vm_log "no package at $deb"
  exit 125
}
vm_log "package $(basename "$deb"): $(stat -c %s "$deb") bytes"

vmdir=$build/vm
mkdir -p "$vmdir" || exit 125
start=$(vm_now)
vm_kernel "$vmdir" || exit 125
vm_log "stage kernel: $(vm_since "$start") s"

# What a device has besides the package: systemd as init, apt, what the
# package depends on (the guest has no network, so apt installs from what is
# there: the names come from the package's Depends), and what the checks use.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$')
packages=(systemd-sysv apt kmod procps socat iputils-ping "${depends[@]}")
start=$(vm_now)
vm_rootfs "$vmdir" "package-root-$VM_RELEASE" "$root/scripts/vm/init-systemd" "${packages[@]}" || exit 125
vm_log "stage rootfs: $(vm_since "$start") s"

run=$(mktemp -d "$vmdir/package-run.XXXXXX") || exit 125
trap 'rm -rf "$run"' EXIT
cp "$deb" "$run/" && cp "$root/scripts/vm/package-checks.sh" "$root/scripts/vm/fake-engine.sh" "$run/" || exit 125
cat >"$run/run" <<EOF
bash /mnt/qos/package-checks.sh /mnt/qos/$(basename "$deb")
status=\$?
echo "\$status" >/mnt/qos/status
echo "qos-vm: exit \$status"
sync
echo o >/proc/sysrq-trigger
EOF

vm_log "booting $arch guest of $VM_RELEASE (systemd), kernel $(cat "$VM_KDIR/version")"
boot_start=$(vm_now)
guest_status=""
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line"
  case "$line" in
    "qos-vm: booted "*) vm_log "stage boot to init: $(vm_since "$boot_start") s" ;;
    "pkg-guest: PID 1 is systemd"*) vm_log "stage boot to systemd's multi-user target: $(vm_since "$boot_start") s" ;;
    "qos-vm: exit "*) guest_status=${line#qos-vm: exit } ;;
  esac
done < <(vm_boot "$vmdir/package-root-$VM_RELEASE.cpio" "${QOS_VM_TIMEOUT:-1800}" \
  "systemd.show_status=error systemd.mask=serial-getty@$VM_CONSOLE.service" "qosrun=$run" 2>&1)
wait $! 2>/dev/null
qemu_status=$?
vm_log "stage guest: $(vm_since "$boot_start") s (boot and checks)"

status=$(vm_exit_status "$run" "$qemu_status" "$guest_status" "${QOS_VM_TIMEOUT:-1800}")
vm_log "total: $(vm_since "$total_start") s, exit status $status"
exit "$status"
