#!/bin/bash
# The skewed model (c): builds bench_kitespan_skewed (optimised, in build/),
# times KiteSpan on 1, 4 and 16 threads, round after round so that the thread
# counts see the same load, then DuckDB computing the candidate aggregations
# on 16 threads. The machine's load is printed beside every round.
# Usage: bench/kitespan/run_skewed.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
rounds="${1:-3}"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target bench_kitespan_skewed
data="$here/data-skewed"
mkdir -p "$data"
for round in $(seq "$rounds"); do
  for t in 1 4 16; do
    echo "round $round, $(uptime)"
    "$build/bin/bench_kitespan_skewed" "$data" "$t"
  done
done
"$build/bin/bench_kitespan_skewed" "$data" csv
modules="$here/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/setup.sh"; }
for round in $(seq "$rounds"); do
  echo "round $round, $(uptime)"
  NODE_PATH="$modules" node "$here/run_skewed.js" "$data" 16
done
rm -rf "$data"
