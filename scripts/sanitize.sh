#!/usr/bin/env bash
# Builds the unit and netns test programs (and what they run: qos, tcdump,
# the kernel stand-in) with clang 14 under the address and
# undefined-behaviour sanitizers in build-sanitize/, and runs those tests.
# Undefined behaviour ends the program there, so no test passes over it.
# The Docker tests are left to the plain build.
#
#   scripts/sanitize.sh              every unit and netns test
#   scripts/sanitize.sh -R logger    extra arguments go to ctest
#
# With QOS_SANITIZE_FUZZ=1 the tree is configured with the fuzz targets too
# (-DQOS_FUZZ=ON: the libraries carry the fuzzers' coverage), so that
# scripts/fuzz.sh can build them there (QOS_FUZZ_REUSE=1).
# Needs what scripts/test.sh sets up (root, the net_cls mount).
# Exit status: ctest's, or 1 when the build failed.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="$(nproc 2>/dev/null || echo 2)"

# -O1 and line tables only: the sanitizers' usual build, about a sixth less
# compile time than -O2 -g, and the reports still name file and line.
opt="-O1 -gline-tables-only -DNDEBUG"
fuzz=()
[[ ${QOS_SANITIZE_FUZZ:-0} == 1 ]] && fuzz=(-DQOS_FUZZ=ON)
cmake -S "$root" -B "$build" -DQOS_USE_CLANG=ON -DQOS_SANITIZE=ON -DQOS_BENCH=OFF "${fuzz[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" >/dev/null || exit 1
mapfile -t targets < <(cmake --build "$build" --target help | awk '/_(unit|netns)_tests$/ { print $2 }')
if ((${#targets[@]} == 0)); then
  echo "sanitize: no unit or netns test programs in $build" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}" || exit 1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
cd "$build" || exit 1
ctest --output-on-failure --timeout 600 -L '^(unit|netns)$' "$@"
