#!/bin/bash
# Builds the benchmark (optimised, in build-bench-quillan/), times Quillan's
# fit and transform on 1 and 16 threads, has DuckDB compute the fitted
# features from their SQL on 16 threads, and reports the peak memory with a
# quarter, a half and all of the peripheral rows.
# Usage: bench/quillan/run.sh [population rows] [peripheral rows] [join keys]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
pop="${1:-20000}"
per="${2:-3000000}"
keys="${3:-500}"
build="$root/build-bench-quillan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target bench_quillan
mkdir -p "$here/data"
"$build/bin/bench_quillan" "$here/data" "$pop" "$per" "$keys" 1 16
for share in 4 2; do
  echo "peak memory with 1/$share of the peripheral rows (16 threads):"
  "$build/bin/bench_quillan" - "$pop" "$((per / share))" "$keys" 16 | grep "peak memory"
done
modules="$here/node_modules"
[ -d "$modules/@duckdb/node-api" ] || modules="$here/../csv/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/setup.sh"; modules="$here/node_modules"; }
NODE_PATH="$modules" node "$here/run.js" "$here/data" 16
