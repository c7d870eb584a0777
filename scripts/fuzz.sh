#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (build-fuzz/, option KELTO_FUZZ) and runs each
# for a bounded time on its corpus in the tree. Usage: scripts/fuzz.sh [seconds per target]
# (default: KELTO_FUZZ_SECONDS or 10). New inputs the fuzzer finds go to a scratch copy of
# the corpus; a crash is written to build-fuzz/crashes/<target>/ and fails the run: add the
# input to the target's corpus (or the columnar regressions) once the fault is fixed.
# KELTO_JOBS: build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-fuzz"
seconds="${1:-${KELTO_FUZZ_SECONDS:-10}}"
jobs="${KELTO_JOBS:-$(nproc)}"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTO_FUZZ=ON \
  -DKELTO_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$build" -j "$jobs" --target kelto_fuzz_targets

failed=()
while read -r target corpus; do
  [ -n "$target" ] || continue
  scratch="$build/corpus/$target"
  crashes="$build/crashes/$target"
  rm -rf "$scratch" && mkdir -p "$scratch" "$crashes"
  echo "== $target ($seconds s, corpus $corpus)"
  if ! ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
    "$build/bin/$target" "$scratch" "$root/$corpus" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=2048 -artifact_prefix="$crashes/" \
      -print_final_stats=1 2>"$build/$target.log"; then
    tail -n 60 "$build/$target.log"
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/$target.log" || true
  fi
done <"$build/fuzz-targets.txt"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "Every fuzz target ran $seconds s without a failure."
