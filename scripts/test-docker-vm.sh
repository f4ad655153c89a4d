#!/usr/bin/env bash
# Runs the agent in `-compat htb` on Debian's stock kernel with the real
# Docker Engine, in a QEMU guest (TCG), and checks with real traffic that it
# classifies the containers a stock host runs (scripts/vm/docker-checks.sh
# says what): three application containers (High on the default bridge, Low
# with an application rate on the default bridge, High with host
# networking) send to a server behind the guest's WAN line, a veth, under
# the Engine's NAT; the line's classes must hold their bytes, the
# application must keep to its rate, the guest's own traffic must stay in
# the default class, and a restarted container must be classified again.
#
#   scripts/test-docker-vm.sh [--release trixie|bookworm] [--cgroup v2|v1|both] amd64|arm64
#
# The kernel is that of the release (Debian 13, trixie, unless --release
# says bookworm); the userland is this machine's release, whose libraries the
# agent of the build tree links: systemd as PID 1, Debian's docker.io,
# iptables, iproute2, socat and busybox-static (the containers' image is made
# from it and imported in the guest; no registry is asked). The guest boots
# once per host kind: cgroup v2 as systemd mounts it by default, and cgroup
# v1 (systemd.unified_cgroup_hierarchy=0), where systemd mounts net_cls and
# no component writes class ids: they are 0 until the agent acts. The Engine
# keeps its containers in vfs on the guest's root file system (the
# initramfs, so runc chroots instead of pivot_root: DOCKER_RAMDISK).
#
# Exit status: the number of failed checks over both boots (0: all
# passed); 124 when a guest ran out of time, 125 when one could not be set
# up or did not report.
# Environment: QOS_BUILD_DIR (build tree, default build/ or build-arm64/),
# QOS_VM_NO_BUILD=1 (use the agent of the build tree as it is),
# QOS_VM_TIMEOUT (seconds per boot, default 1500), QOS_VM_CPUS (2),
# QOS_VM_MEMORY (MB, default 3072 here: the Engine and its containers).
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=vm/lib.sh
. "$root/scripts/vm/lib.sh"

usage() {
  echo "usage: $0 [--release trixie|bookworm] [--cgroup v2|v1|both] amd64|arm64" >&2
  exit 2
}
release=${QOS_VM_RELEASE:-}
kinds="v2 v1"
while (($# > 1)); do
  case "$1" in
  --release) release=$2 ;;
  --cgroup)
    case "$2" in
    v1 | v2) kinds=$2 ;;
    both) kinds="v2 v1" ;;
    *) usage ;;
    esac
    ;;
  *) usage ;;
  esac
  shift 2
done
(($# == 1)) || usage
arch=$1
vm_arch "$arch" || usage
vm_release "$release" || usage
total_start=$(vm_now)
export QOS_VM_MEMORY=${QOS_VM_MEMORY:-3072}

setup_args=(--vm)
[[ $arch == arm64 ]] && setup_args+=(--arm64)
bash "$root/scripts/setup.sh" "${setup_args[@]}" >/dev/null || exit 125

case "$arch" in
amd64) build="${QOS_BUILD_DIR:-$root/build}" ;;
arm64) build="${QOS_BUILD_DIR:-$root/build-arm64}" ;;
esac
if [[ ${QOS_VM_NO_BUILD:-0} != 1 ]]; then
  start=$(vm_now)
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if [[ $arch == arm64 && $(uname -m) != aarch64 ]]; then
    config+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
  fi
  [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" "${config[@]}" >/dev/null || exit 125
  cmake --build "$build" --target qos -j"$(nproc 2>/dev/null || echo 2)" >/dev/null || exit 125
  vm_log "stage build: $(vm_since "$start") s"
fi
agent=$build/src/qos
[[ -x $agent ]] || {
  vm_log "no agent at $agent"
  exit 125
}
build="$(cd "$build" && pwd)"

vmdir=$build/vm
mkdir -p "$vmdir" || exit 125
start=$(vm_now)
vm_kernel "$vmdir" || exit 125
vm_log "stage kernel: $(vm_since "$start") s"

# A stock Docker host: systemd, the Engine and what it runs with, the tools
# of the checks, and the libraries the agent links.
packages=(
  systemd-sysv dbus kmod procps iproute2 iptables docker.io apparmor socat busybox-static
  libmnl0 libssl3 libcurl4 zlib1g libfmt9 libstdc++6
)
start=$(vm_now)
vm_rootfs "$vmdir" docker-root "$root/scripts/vm/init-systemd" "${packages[@]}" || exit 125
vm_log "stage rootfs: $(vm_since "$start") s"

run=""
trap '[[ -n $run ]] && rm -rf "$run"' EXIT
failed=0
worst=0
for kind in $kinds; do
  run=$(mktemp -d "$vmdir/docker-run.XXXXXX") || exit 125
  # the agent without its debugging sections: a tenth of the size
  objcopy --strip-debug "$agent" "$run/qos" 2>/dev/null || cp "$agent" "$run/qos" || exit 125
  cp "$root/scripts/vm/docker-checks.sh" "$run/" &&
    cp "$root/scripts/vm/docker-pre-systemd" "$run/pre-systemd" || exit 125
  cat >"$run/run" <<EOF
bash /mnt/qos/docker-checks.sh /mnt/qos/qos $kind
status=\$?
echo "\$status" >/mnt/qos/status
echo "qos-vm: exit \$status"
sync
echo o >/proc/sysrq-trigger
EOF
  append="systemd.show_status=error systemd.mask=serial-getty@$VM_CONSOLE.service"
  # systemd mounts the v1 hierarchies, net_cls among them (and keeps its own
  # tracking in a cgroup2 beside them: the hybrid layout)
  [[ $kind == v1 ]] && append+=" systemd.unified_cgroup_hierarchy=0"

  vm_log "booting $arch guest, kernel $(cat "$VM_KDIR/version") of $VM_RELEASE, cgroup $kind, Docker Engine"
  boot_start=$(vm_now)
  guest_status=""
  while IFS= read -r line; do
    line=${line%$'\r'}
    printf '%s\n' "$line"
    case "$line" in
    "qos-vm: booted "*) vm_log "stage boot to init: $(vm_since "$boot_start") s" ;;
    "docker-guest: PID 1 is systemd"*) vm_log "stage boot to systemd's multi-user target: $(vm_since "$boot_start") s" ;;
    "qos-vm: exit "*) guest_status=${line#qos-vm: exit } ;;
    esac
  done < <(vm_boot "$vmdir/docker-root.cpio" "${QOS_VM_TIMEOUT:-1500}" "$append" "qosrun=$run" 2>&1)
  wait $! 2>/dev/null
  qemu_status=$?
  vm_log "stage guest cgroup $kind: $(vm_since "$boot_start") s (boot and checks)"

  status=$(vm_exit_status "$run" "$qemu_status" "$guest_status" "${QOS_VM_TIMEOUT:-1500}")
  vm_log "cgroup $kind: exit status $status"
  rm -rf "$run"
  run=""
  if ((status >= 124)); then
    ((status > worst)) && worst=$status
  else
    failed=$((failed + status))
  fi
done
vm_log "total: $(vm_since "$total_start") s"
((worst)) && exit "$worst"
exit "$failed"
