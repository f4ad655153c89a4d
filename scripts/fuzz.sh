#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (address and undefined-behaviour
# sanitizers, libraries instrumented too) in build-fuzz/ and runs each one
# for a short while from its seed corpus (fuzz/<target>_corpus when there is
# one). Found inputs go to a scratch corpus, never into the tree; a crash is
# saved as build-fuzz/artifacts/<target>/crash-*.
#
#   scripts/fuzz.sh                 every target, 30 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh tc_extract_fuzz
#
# With QOS_FUZZ_REUSE=1 the targets are built in QOS_FUZZ_BUILD_DIR as it is
# configured (the sanitizer tree of scripts/sanitize.sh with
# QOS_SANITIZE_FUZZ=1), without configuring it again.
# Exit status: 0 when everything built and no target failed.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QOS_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="$(nproc 2>/dev/null || echo 2)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

if [[ ${QOS_FUZZ_REUSE:-0} != 1 ]]; then
  cmake -S "$root" -B "$build" -DQOS_USE_CLANG=ON -DQOS_FUZZ=ON -DQOS_TESTS=OFF -DQOS_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
elif ! grep -q '^QOS_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz: $build is not configured with the fuzz targets" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}" || exit 1

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for t in "${targets[@]}"; do
  corpus="$scratch/$t"
  mkdir -p "$corpus" "$build/artifacts/$t"
  if [[ -d "$root/fuzz/${t}_corpus" ]]; then
    cp -r "$root/fuzz/${t}_corpus/." "$corpus/"
  fi
  echo "fuzz: $t for ${seconds} s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "$corpus" >"$scratch/$t.log" 2>&1; then
    echo "fuzz: $t FAILED; its output:" >&2
    tail -n 60 "$scratch/$t.log" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$scratch/$t.log" | sed "s/^/fuzz: $t /"
  fi
done
exit $status
