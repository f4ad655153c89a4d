#!/usr/bin/env bash
# Runs scripts/vm/lines.sh (qos -list, -set, -clear on throwaway lines) with
# the amd64 build in the amd64 guest and the arm64 build in the arm64 guest,
# and compares the two outputs. Exit status 0 when they are the same.
# QOS_VM_NO_BUILD=1 as in scripts/test-vm.sh.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
status=0
declare -A out
for arch in amd64 arm64; do
  case "$arch" in
  amd64) build="${QOS_BUILD_DIR:-$root/build}" ;;
  arm64) build="${QOS_ARM64_BUILD_DIR:-$root/build-arm64}" ;;
  esac
  out[$arch]=$build/vm/lines.txt
  rm -f "${out[$arch]}"
  QOS_BUILD_DIR=$build QOS_VM_TARGETS=qos bash "$root/scripts/test-vm.sh" "$arch" -- \
    bash "$root/scripts/vm/lines.sh" "$build" "${out[$arch]}" || status=1
  [[ -s ${out[$arch]} ]] || {
    echo "compare-lines: no output from the $arch guest" >&2
    exit 1
  }
done
cat "${out[arm64]}"
if diff -u <(tail -n +2 "${out[amd64]}") <(tail -n +2 "${out[arm64]}"); then
  echo "compare-lines: amd64 and arm64 print the same"
else
  echo "compare-lines: amd64 and arm64 differ (above)" >&2
  status=1
fi
exit $status
