#!/usr/bin/env bash
# A demonstration of the daemon on throwaway lines: builds the agent, makes a
# network namespace with two veth lines that plays the host, installs the
# built executable with a request file into a temporary tree and runs the
# daemon there in the foreground, logging to standard output. Its /tmp
# (status and dialler files) and net_cls groups are private to it, and it
# does not talk to the Docker Engine. Where the test kernel stand-in is
# built, it is preloaded so that the daemon shows classful mode (ptb roots,
# fw and cgroup classifiers); otherwise the kernel is used as it is
# (compatible mode, tbf roots). Ctrl-C stops the daemon; the namespace and
# the tree are removed.
#
#   scripts/demo.sh            # builds in ./build
#   QOS_DEMO_BARE=1 scripts/demo.sh   # without the stand-in
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_BUILD_DIR:-$root/build}"

if [ "$(id -u)" != 0 ]; then
  echo "demo: needs root (network namespaces, mounts)" >&2
  exit 1
fi

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target qos -j2
standin=""
if [ -z "${QOS_DEMO_BARE:-}" ] && cmake --build "$build" --target qos_standin -j2 >/dev/null 2>&1; then
  standin="$(find "$build" -name libqos-standin.so -print -quit)"
fi

ns="qos-demo-$$"
tree="$(mktemp -d /var/tmp/qos-demo.XXXXXX)"
daemon=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$tree"
  echo "demo: namespace $ns and $tree removed"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$tree/bin" "$tree/conf" "$tree/tmp" "$tree/net_cls" "$tree/standin"
chmod 1777 "$tree/tmp"
cp "$build/src/qos" "$tree/bin/qos"
# the daemon's private /tmp would hide a stand-in built under /tmp: it runs
# from the tree like the executable
if [ -n "$standin" ]; then
  cp "$standin" "$tree/bin/libqos-standin.so"
  standin="$tree/bin/libqos-standin.so"
fi

ip netns add "$ns"
ip -n "$ns" link set lo up
for pair in "wan0 wan0p" "wan1 wan1p"; do
  set -- $pair
  ip -n "$ns" link add "$1" type veth peer name "$2"
  ip -n "$ns" link set "$1" up
  ip -n "$ns" link set "$2" up
done

# The dialler's view: two lines in the agent's own namespace.
cat >"$tree/tmp/multidialstatus.json" <<'EOF'
{"runmode":"host","multidial":[{"practicnic":"wan0","lineid":1},{"practicnic":"wan1","lineid":2}]}
EOF
# 100 Mbit/s ceiling, 40 guaranteed; app1 High at most 10 Mbit/s, app2 Low.
cat >"$tree/conf/qos-config-raw.json" <<'EOF'
{"limits":"[{\"lines\":[\"1\",\"2\"],\"ceil\":100,\"rate\":40}]","appids":"{\"high\":[\"app1\"],\"low\":[\"app2\"],\"spec\":[{\"app\":\"app1\",\"rate\":10}]}","extra":""}
EOF

env=("DOCKER_HOST=unix://$tree/no-engine.sock")
if [ -n "$standin" ]; then
  env+=("LD_PRELOAD=$standin" "QOS_STANDIN_DIR=$tree/standin")
  echo "demo: kernel stand-in preloaded (classful mode)"
else
  echo "demo: bare kernel (compatible mode)"
fi

inside="set -e
mount --rbind '$tree/tmp' /tmp
mount -t tmpfs -o mode=0755 qos-demo /sys/fs/cgroup
mkdir /sys/fs/cgroup/net_cls
mount --bind '$tree/net_cls' /sys/fs/cgroup/net_cls
exec nsenter --net='/var/run/netns/$ns' \"\$@\""

cat <<EOF
demo: lines wan0, wan1 in namespace $ns; request $tree/conf/qos-config-raw.json
demo: status file $tree/tmp/qos-status.json
demo: after editing the request: ip netns exec $ns $tree/bin/qos -reload -pid $tree/qos.pid
demo: what the kernel holds: ip netns exec $ns env ${env[*]:1} $tree/bin/qos -list
demo: Ctrl-C stops the daemon
EOF

env "${env[@]}" unshare -m --propagation private sh -c "$inside" qos-demo \
  "$tree/bin/qos" -log - -pid "$tree/qos.pid" -level debug &
daemon=$!
(
  sleep 2
  if kill -0 "$daemon" 2>/dev/null; then
    echo "---- qos -list after the first pass ----"
    ip netns exec "$ns" env "${env[@]:1}" "$tree/bin/qos" -list || true
    echo "----------------------------------------"
  fi
) &
set +e
wait "$daemon"
status=$?
daemon=""
exit "$status"
