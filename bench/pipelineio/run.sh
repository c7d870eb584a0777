#!/bin/bash
# Builds the optimised engine and the benchmark (in build-bench-pipelineio/),
# times the transform outputs, save and load and sqlite3 on the saved SQL
# folder, then the DuckDB comparison on 16 threads.
# Usage: bench/pipelineio/run.sh [population rows] [peripheral rows] [join keys]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${KELTO_BENCH_BUILD:-$root/build-bench-pipelineio}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=ON >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target kelto-engine bench_pipelineio_outputs
mkdir -p "$here/data"
"$build/bin/bench_pipelineio_outputs" "$here/data" "${1:-20000}" "${2:-3000000}" "${3:-500}" 16
modules="$root/bench/kitespan/node_modules"
[ -d "$modules/@duckdb/node-api" ] || modules="$root/bench/csv/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$root/bench/kitespan/setup.sh"; modules="$root/bench/kitespan/node_modules"; }
NODE_PATH="$modules" node "$here/run.js" "$here/data" 16
