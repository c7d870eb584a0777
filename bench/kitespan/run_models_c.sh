#!/bin/bash
# Model (c) of bench/models beside DuckDB: KiteSpan's fit of bench_models
# (AVG, COUNT, MAX, MIN, SUM; 356 candidates) on 16 threads and DuckDB
# computing the same candidate aggregations on 16 threads (run_skewed.js
# basic, statements of at most 100), in turn, round after round, with the
# machine's load before each run. The data is written as CSV once
# (bench_kitespan_skewed makes the same model); only the statements are timed.
# Usage: bench/kitespan/run_models_c.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
rounds="${1:-3}"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target bench_models bench_kitespan_skewed
data="$here/data-models-c"
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
"$build/bin/bench_kitespan_skewed" "$data" csv
modules="$here/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/setup.sh"; }
for round in $(seq "$rounds"); do
  echo "round $round, $(uptime)"
  "$build/bin/bench_models" c kitespan 16
  echo "round $round, $(uptime)"
  NODE_PATH="$modules" node "$here/run_skewed.js" "$data" 16 basic
done
