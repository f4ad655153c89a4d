#!/usr/bin/env bash
# Installs what is missing, starts what the tests need, builds the whole tree
# in build/ and runs every test, then runs the unit and netns tests again
# under the address and undefined-behaviour sanitizers (scripts/sanitize.sh;
# QOS_SKIP_SANITIZE=1 skips that), then builds the fuzz targets with clang and
# runs each briefly (scripts/fuzz.sh; QOS_SKIP_FUZZ=1 skips that), then runs
# a slice of the tests on Debian 13's stock kernel in an amd64 QEMU guest
# (scripts/test-vm.sh, on the same build): the tests that need the kernel's
# own classifiers and htb, QOS_VM_SLICE (a ctest -R expression; QOS_SKIP_VM=1
# skips the stage).
# With QOS_VM=1 the guest stage runs the whole unit and netns suite instead,
# on the kernel of each release in QOS_VM_RELEASES (default "trixie
# bookworm"), and with QOS_VM_ARM64=1 also in the arm64 guests, on a cross
# build in build-arm64/.
# With QOS_VM_DOCKER=1 it then also runs the agent with the real Docker
# Engine in the amd64 guest, once on a cgroup v2 and once on a cgroup v1 host
# (scripts/test-docker-vm.sh, on the same build; about 13 minutes).
# Extra arguments go to ctest (e.g. -L logger) and skip the sanitizer run,
# the fuzzing and the guests too.
# What this script starts or mounts it stops or unmounts again at the end.
# Exit status: ctest's, or 1 when a sanitized test, a fuzz target or a guest
# stage failed.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_BUILD_DIR:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
docker=/usr/bin/docker

# Each stage's wall time and the CPU time (user+sys) of what it ran, so
# that a run's log shows where its time went: the CPU time is what a machine
# of the same speed needs however busy it is, the wall time what this one
# took. (Processes that leave the stage's process tree, such as containers
# the Engine runs, are not counted.)
total_start=$SECONDS
tick=$(getconf CLK_TCK 2>/dev/null || echo 100)
# the CPU time of this shell's finished children, in ticks
children_cpu() { awk '{ sub(/^.*\) /, ""); print $14 + $15 }' /proc/$$/stat; }
stage_name="" stage_wall=0 stage_cpu=0
stage() {
  local now cpu
  now=$(date +%s.%N)
  cpu=$(children_cpu)
  if [[ -n $stage_name ]]; then
    awk -v n="$stage_name" -v w0="$stage_wall" -v w1="$now" -v c0="$stage_cpu" -v c1="$cpu" -v t="$tick" \
      'BEGIN { printf "test: stage %s: wall %.0f s, cpu %.0f s (user+sys)\n", n, w1 - w0, (c1 - c0) / t }'
  fi
  stage_name=$1 stage_wall=$now stage_cpu=$cpu
}

stage setup
bash "$root/scripts/setup.sh" || exit 1

mounted_net_cls=0
made_net_cls_dir=0
dockerd_pid=""

cleanup() {
  if [[ -n "$dockerd_pid" ]]; then
    kill "$dockerd_pid" 2>/dev/null
    for _ in $(seq 1 30); do
      kill -0 "$dockerd_pid" 2>/dev/null || break
      sleep 1
    done
  fi
  if ((mounted_net_cls)); then
    umount /sys/fs/cgroup/net_cls 2>/dev/null
    ((made_net_cls_dir)) && rmdir /sys/fs/cgroup/net_cls 2>/dev/null
  fi
  return 0
}
trap cleanup EXIT

# cgroup v1 net_cls, for the host-process groups; before the Engine starts,
# so that containers get their own groups in it.
if [[ ! -e /sys/fs/cgroup/net_cls/net_cls.classid ]]; then
  [[ -d /sys/fs/cgroup/net_cls ]] || { mkdir -p /sys/fs/cgroup/net_cls && made_net_cls_dir=1; }
  if mount -t cgroup -o net_cls net_cls /sys/fs/cgroup/net_cls; then
    mounted_net_cls=1
  else
    echo "test: cannot mount the net_cls hierarchy" >&2
  fi
fi

# Docker Engine, for the container tests.
if ! "$docker" version --format '{{.Server.Version}}' >/dev/null 2>&1; then
  echo "test: starting dockerd (log: /var/log/dockerd-test.log)"
  dockerd >/var/log/dockerd-test.log 2>&1 &
  dockerd_pid=$!
  for _ in $(seq 1 60); do
    [[ -S /var/run/docker.sock ]] && "$docker" version --format '{{.Server.Version}}' >/dev/null 2>&1 && break
    sleep 1
  done
  "$docker" version --format '{{.Server.Version}}' >/dev/null 2>&1 ||
    echo "test: dockerd did not come up, see /var/log/dockerd-test.log" >&2
fi

stage build
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
cmake --build "$build" -j"$jobs" || exit 1

stage suite
cd "$build" || exit 1
ctest --output-on-failure --timeout 600 "$@"
status=$?

# When both run, the fuzz targets are built in the sanitizer tree, whose
# libraries then carry the fuzzers' coverage too: that costs the sanitizer
# build about a seventh more than alone, and saves compiling the libraries
# a second time for the fuzzers.
sanitize_env=()
fuzz_env=()
if [[ "${QOS_SKIP_SANITIZE:-0}" != 1 && "${QOS_SKIP_FUZZ:-0}" != 1 ]]; then
  sanitize_env=(QOS_SANITIZE_FUZZ=1)
  fuzz_env=(QOS_FUZZ_BUILD_DIR="${QOS_SANITIZE_BUILD_DIR:-$root/build-sanitize}" QOS_FUZZ_REUSE=1)
fi

if (($# == 0)) && [[ "${QOS_SKIP_SANITIZE:-0}" != 1 ]]; then
  stage sanitizers
  if ! env "${sanitize_env[@]}" bash "$root/scripts/sanitize.sh"; then
    echo "test: a test failed under the sanitizers" >&2
    ((status == 0)) && status=1
  fi
fi

if (($# == 0)) && [[ "${QOS_SKIP_FUZZ:-0}" != 1 ]]; then
  stage fuzz
  if ! env "${fuzz_env[@]}" bash "$root/scripts/fuzz.sh"; then
    echo "test: a fuzz target failed" >&2
    ((status == 0)) && status=1
  fi
fi

# The same tests on Debian's stock kernels, in QEMU guests (scripts/test-vm.sh):
# amd64 on the build above, arm64 on a cross build of its own.
guest() {
  local name=$1 start=$SECONDS
  shift
  stage "guest $name"
  echo "test: guest stage $name"
  "$@"
  local rc=$?
  echo "test: guest stage $name: exit status $rc, $((SECONDS - start)) s"
  if ((rc != 0)); then
    echo "test: guest stage $name failed" >&2
    ((status == 0)) && status=1
  fi
}
# The slice: the classful mode on the kernel's own fw and cgroup classifiers,
# the htb mode and its traffic test, the compatible (tbf) mode, the one-shot
# commands, the codec against the kernel's own kinds, the classifiers' and
# the listings' tests on a bare kernel. About 6 minutes on 2 cores, cold.
slice='^(qos\.(ClassfulModeTest|HtbModeTest|HtbTrafficTest|CompatibleModeTest)|app\.OneShot'
slice+='|tc\.[A-Za-z]+Netns|filter\.(BareKernel|StandIn)|class\.(BareKernel|StandIn))\.'
if (($# == 0)) && [[ "${QOS_VM:-0}" == 1 ]]; then
  for release in ${QOS_VM_RELEASES:-trixie bookworm}; do
    # a hung guest must not eat the rest of a CI run
    guest "amd64 $release" env QOS_VM_RELEASE="$release" QOS_VM_NO_BUILD=1 QOS_BUILD_DIR="$build" \
      QOS_VM_TIMEOUT="${QOS_VM_TIMEOUT:-2400}" bash "$root/scripts/test-vm.sh" amd64
    if [[ "${QOS_VM_ARM64:-0}" == 1 ]]; then
      guest "arm64 $release" env QOS_VM_RELEASE="$release" bash "$root/scripts/test-vm.sh" arm64
    fi
  done
elif (($# == 0)) && [[ "${QOS_SKIP_VM:-0}" != 1 ]]; then
  guest "amd64 trixie (slice)" env QOS_VM_RELEASE=trixie QOS_VM_NO_BUILD=1 QOS_BUILD_DIR="$build" \
    QOS_VM_TIMEOUT="${QOS_VM_TIMEOUT:-1200}" bash "$root/scripts/test-vm.sh" amd64 -R "${QOS_VM_SLICE:-$slice}"
fi
# The real Engine's containers classified on stock hosts (opt-in: slow).
if (($# == 0)) && [[ "${QOS_VM_DOCKER:-0}" == 1 ]]; then
  guest "amd64 Docker Engine" env QOS_VM_NO_BUILD=1 QOS_BUILD_DIR="$build" \
    bash "$root/scripts/test-docker-vm.sh" amd64
fi
stage ""
echo "test: total: wall $((SECONDS - total_start)) s"
exit $status
