#!/bin/bash
# Builds the benchmark (optimised, in build-bench-kitespan/), times KiteSpan
# on 1 and 16 threads and the comparison query on 16 threads.
# Usage: bench/kitespan/run.sh [population rows] [peripheral rows] [join keys]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
pop="${1:-20000}"
per="${2:-3000000}"
keys="${3:-500}"
build="$root/build-bench-kitespan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target bench_kitespan
mkdir -p "$here/data"
"$build/bin/bench_kitespan" "$here/data" "$pop" "$per" "$keys" 1 16
modules="$here/node_modules"
[ -d "$modules/@duckdb/node-api" ] || modules="$here/../csv/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/setup.sh"; modules="$here/node_modules"; }
NODE_PATH="$modules" node "$here/run.js" "$here/data" 16
