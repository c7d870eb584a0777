#!/usr/bin/env bash
# Builds the libFuzzer target of the monitor's request bodies with clang and
# fuzzes it for a while.
# Usage: tests/monitor/fuzz/run.sh [seconds, default 300]
# Crashes land in build-fuzz-monitor/crashes/; once fixed, copy them into
# tests/monitor/fuzz/seeds/body/: the regular test suite reads every file
# there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$root/build-fuzz-monitor"
seconds="${1:-300}"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j 4
corpus="$build/corpus/body"
crashes="$build/crashes/http_body_fuzz"
mkdir -p "$corpus" "$crashes"
cp -n "$here/seeds/body/"* "$corpus/" 2>/dev/null || true
"$build/http_body_fuzz" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -artifact_prefix="$crashes/" -print_final_stats=1 || echo "http_body_fuzz found a crash: see $crashes"
