#!/usr/bin/env bash
# Latency under load on a line that the agent shapes.
#
#   scripts/latency.sh [--qos PATH] [--probe PATH] [--modes "tbf htb"]
#                      [--ceils "2 10 50"] [--rtt MS] [--time S] [--raw]
#
# Three network namespaces: a client, the agent's device (a router whose
# line towards the server the agent shapes with `qos -set`) and a server
# whose link back adds the round trip with netem. For every mode and
# ceiling it measures the round trip of a small UDP echo (tests/support/udp_echo.c)
# idle and under a 4-stream TCP upload (iperf3), and the upload's goodput.
# Modes: tbf (the default compatible mode, with its fq_codel leaf where the
# kernel has it), htb (-compat htb), tbf-fifo (the tbf root with a plain
# byte FIFO of its limit under it: the tbf without the leaf, for comparison).
# Needs root, iproute2, iperf3 and a kernel with netem; run it in the
# stock-kernel guest: scripts/test-vm.sh amd64 -- scripts/latency.sh
# --raw prints one "key=value" line per case instead of the table.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_BUILD:-$root/build}"
qos="$build/src/qos"
probe="$build/tests/support/udp_echo"
modes="tbf htb"
ceils="2 10 50"
rtt=20
duration=15
raw=0
while (($#)); do
  case "$1" in
  --qos) qos=$2 && shift ;;
  --probe) probe=$2 && shift ;;
  --modes) modes=$2 && shift ;;
  --ceils) ceils=$2 && shift ;;
  --rtt) rtt=$2 && shift ;;
  --time) duration=$2 && shift ;;
  --raw) raw=1 ;;
  *)
    sed -n '2,17p' "$0" >&2
    exit 2
    ;;
  esac
  shift
done
for tool in "$qos" "$probe"; do
  [[ -x $tool ]] || {
    echo "latency: $tool is missing (build the tree first)" >&2
    exit 1
  }
done
command -v iperf3 >/dev/null || {
  echo "latency: iperf3 is missing" >&2
  exit 1
}

tag="ql$$"
client="${tag}c" router="${tag}r" server="${tag}s"
tmp=$(mktemp -d)
pids=()
# Ends whatever still runs in the namespaces, then the namespaces.
dropNamespaces() {
  for n in "$client" "$router" "$server"; do
    ip netns pids "$n" 2>/dev/null | xargs -r kill 2>/dev/null || true
  done
  wait 2>/dev/null || true
  for n in "$client" "$router" "$server"; do ip netns del "$n" 2>/dev/null || true; done
}
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  dropNamespaces
  rm -rf "$tmp"
}
trap cleanup EXIT

inns() {
  local n=$1
  shift
  ip netns exec "$n" "$@"
}

# The three namespaces and their links; the line is the router's r1.
topology() {
  for n in "$client" "$router" "$server"; do ip netns add "$n"; done
  ip link add c0 netns "$client" type veth peer name r0 netns "$router"
  ip link add r1 netns "$router" type veth peer name s0 netns "$server"
  inns "$client" ip addr add 10.77.1.2/24 dev c0
  inns "$router" ip addr add 10.77.1.1/24 dev r0
  inns "$router" ip addr add 10.77.2.1/24 dev r1
  inns "$server" ip addr add 10.77.2.2/24 dev s0
  for pair in "$client c0" "$router r0" "$router r1" "$server s0"; do
    read -r n dev <<<"$pair"
    inns "$n" ip link set lo up
    # One segment per packet, as a modem sees them: a 64 KiB TSO frame
    # would hold the line for a quarter of a second at 2 Mbit/s.
    inns "$n" ip link set "$dev" gso_max_segs 1 up
  done
  inns "$client" ip route add default via 10.77.1.1
  inns "$server" ip route add default via 10.77.2.1
  inns "$router" sysctl -qw net.ipv4.ip_forward=1
  # the round trip, added on the way back
  inns "$server" tc qdisc add dev s0 root netem delay "${rtt}ms" limit 100000
}

# The agent's root on the line for mode at ceil Mbit/s.
shape() {
  local mode=$1 ceil=$2 args=()
  [[ $mode == htb ]] && args=(-compat htb)
  inns "$router" "$qos" "${args[@]}" -set "$ceil,$((ceil / 2))" -line r1 >"$tmp/set.log" 2>&1 || {
    cat "$tmp/set.log" >&2
    return 1
  }
  if [[ $mode == tbf-fifo ]]; then
    # the tbf's own FIFO: 50 ms of the ceiling plus the burst
    local limit=$((ceil * 1000000 / 8 / 20 + 131072))
    inns "$router" tc qdisc del dev r1 parent ffee:1 handle 1: 2>/dev/null || true
    inns "$router" tc qdisc replace dev r1 parent ffee:1 handle 2: bfifo limit "$limit"
  fi
}

# "key=value ..." of the udp probe: median round trip in ms.
rttOf() { sed -n 's/.*median_ms=\([0-9.-]*\).*/\1/p' <<<"$1"; }

measure() {
  local mode=$1 ceil=$2
  topology
  shape "$mode" "$ceil"
  # started by ip itself, so that $! is the server (a function would fork)
  ip netns exec "$server" "$probe" server 7007 >/dev/null &
  pids+=($!)
  ip netns exec "$server" iperf3 -s -p 5201 >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  local idle loaded probes spinners=()
  # An idle CPU wakes up late (an emulated one very late) and would add its
  # wake-up to the idle round trip only: low-priority spinners keep every
  # CPU awake while the idle round trip is measured, as the load does later.
  for _ in $(seq "$(nproc)"); do
    nice -n 19 bash -c 'while :; do :; done' &
    spinners+=($!)
  done
  idle=$(inns "$client" "$probe" client 10.77.2.2 7007 30 100)
  kill "${spinners[@]}"
  wait "${spinners[@]}" 2>/dev/null || true
  ip netns exec "$client" iperf3 -c 10.77.2.2 -p 5201 -P 4 -t "$duration" -f m >"$tmp/iperf.log" 2>&1 &
  local upload=$!
  # past slow start, until shortly before the end
  sleep 3
  probes=$(((duration - 5) * 10))
  loaded=$(inns "$client" "$probe" client 10.77.2.2 7007 "$probes" 100)
  wait "$upload" || {
    cat "$tmp/iperf.log" >&2
    return 1
  }
  local goodput
  goodput=$(awk '/SUM/ && /receiver/ { for (i = 1; i < NF; i++) if ($(i + 1) == "Mbits/sec") v = $i } END { print v }' "$tmp/iperf.log")
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  dropNamespaces
  local i l
  i=$(rttOf "$idle")
  l=$(rttOf "$loaded")
  if ((raw)); then
    echo "mode=$mode ceil_mbit=$ceil rtt_ms=$rtt idle_ms=$i loaded_ms=$l goodput_mbit=$goodput"
  else
    awk -v m="$mode" -v c="$ceil" -v i="$i" -v l="$l" -v g="$goodput" 'BEGIN {
      printf "| %-8s | %4d Mbit/s | %7.1f ms | %8.1f ms | %+8.1f ms | %6.2f Mbit/s (%3.0f%%) |\n", m, c, i, l, l - i, g, 100 * g / c }'
  fi
}

if ((!raw)); then
  echo "kernel $(uname -r), round trip ${rtt} ms, 4-stream TCP upload for ${duration} s"
  echo "| mode     | ceiling     | idle RTT   | loaded RTT  | added       | goodput               |"
  echo "|----------|-------------|------------|-------------|-------------|-----------------------|"
fi
for mode in $modes; do
  for ceil in $ceils; do
    measure "$mode" "$ceil"
  done
done
