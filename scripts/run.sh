#!/usr/bin/env bash
# Builds the agent and runs the daemon in the foreground, logging to standard
# output. Ctrl-C stops it. Extra arguments go to qos.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target qos -j"$(nproc 2>/dev/null || echo 2)"

pidfile="$build/qos.pid"
echo "run: $build/src/qos -log - -pid $pidfile $*  (Ctrl-C stops it)"
exec "$build/src/qos" -log - -pid "$pidfile" "$@"
