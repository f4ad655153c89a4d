#!/usr/bin/env bash
# Runs the agent. Without arguments: the demonstration on throwaway lines
# (scripts/demo.sh), which touches nothing of this machine's own network.
# With --host [qos options]: builds the agent and runs the daemon on this
# machine in the foreground, logging to standard output. Ctrl-C stops either.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_BUILD_DIR:-$root/build}"

if [ "${1:-}" != "--host" ]; then
  exec bash "$root/scripts/demo.sh" "$@"
fi
shift

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target qos -j"$(nproc 2>/dev/null || echo 2)"

pidfile="$build/qos.pid"
echo "run: $build/src/qos -log - -pid $pidfile $*  (Ctrl-C stops it)"
exec "$build/src/qos" -log - -pid "$pidfile" "$@"
