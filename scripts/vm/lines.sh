#!/usr/bin/env bash
# The one-shot commands of a built qos on two veth lines in a throwaway
# network namespace: -list, -set, -list, -clear, -list. Prints each command
# with its output and exit status, without what varies from run to run (time
# stamps, PIDs), so two architectures' runs can be compared.
#   scripts/vm/lines.sh BUILD-TREE [OUT-FILE]
# Run as root (in a guest: scripts/test-vm.sh ARCH -- bash scripts/vm/lines.sh ...).
set -uo pipefail
build=${1:?usage: $0 BUILD-TREE [OUT-FILE]}
out=${2:-/dev/stdout}
qos=$build/src/qos
[[ -x $qos ]] || {
  echo "lines: no qos executable at $qos" >&2
  exit 1
}

unshare -n sleep 600 &
holder=$!
trap 'kill $holder 2>/dev/null; wait $holder 2>/dev/null' EXIT
for _ in $(seq 1 50); do
  [[ $(readlink /proc/$holder/ns/net) != "$(readlink /proc/self/ns/net)" ]] && break
  sleep 0.1
done
in_ns() { nsenter -t "$holder" -n "$@"; }
# no IPv6: its router solicitations would put packets on the counters
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
in_ns ip link add wan0 type veth peer name wan1 || exit 1
in_ns ip link set wan0 up && in_ns ip link set wan1 up || exit 1

step() {
  local output status
  output=$("$qos" "$@" -netns "$holder" 2>&1)
  status=$?
  # the log lines' time stamps and the namespace's PID vary from run to run
  output=$(sed -E 's,^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ,,' <<<"${output//$holder/PID}")
  printf '$ qos %s\n%s\n[exit %d]\n' "$*" "$output" "$status"
}
{
  echo "# $(uname -m)"
  step -list
  step -set 100,50 -line wan0
  step -list -line wan0
  step -set 20,10 -line wan0,wan1
  step -list
  step -clear -line wan0
  step -list -line wan0,wan1
  step -clear -line wan1
  step -list
} >"$out"
