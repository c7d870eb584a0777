#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each reader for a while.
# Usage: tests/columnar/fuzz/run.sh [seconds per target, default 300]
# Crashes land in build-columnar-fuzz/crashes/<target>/; copy them into
# tests/columnar/fuzz/regressions/<ipc|parquet>/ once fixed: the regular
# test suite replays every file there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$root/build-columnar-fuzz"
seconds="${1:-300}"
CC=clang-16 CXX=clang++-16 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j 4
"$build/make_seeds" "$here/seeds"
for pair in ipc_stream_fuzz:ipc parquet_fuzz:parquet; do
  target="${pair%%:*}"
  kind="${pair##*:}"
  corpus="$build/corpus/$kind"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  cp -n "$here/seeds/$kind/"* "$corpus/" 2>/dev/null || true
  cp -n "$here/regressions/$kind/"* "$corpus/" 2>/dev/null || true
  "$build/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="$crashes/" -print_final_stats=1 || echo "$target found a crash: see $crashes"
done
