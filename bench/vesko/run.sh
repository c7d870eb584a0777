#!/bin/bash
# Builds the benchmark (optimised, in build-bench-vesko/), times Vesko on 1
# and 16 threads and the exported SQL in DuckDB on 16 threads.
# Usage: bench/vesko/run.sh [population rows] [peripheral rows] [join keys]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
pop="${1:-20000}"
per="${2:-3000000}"
keys="${3:-500}"
build="$root/build-bench-vesko"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-3}" --target bench_vesko
mkdir -p "$here/data"
"$build/bin/bench_vesko" "$here/data" "$pop" "$per" "$keys" 1 16
modules="$here/../kitespan/node_modules"
[ -d "$modules/@duckdb/node-api" ] || modules="$here/../csv/node_modules"
NODE_PATH="$modules" node "$here/run.js" "$here/data" 16
