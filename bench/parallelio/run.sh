#!/bin/bash
# Builds the engine's side of the benchmark (optimised, in
# build-bench-parallelio/), writes the input files once and runs every
# workload with the engine and DuckDB on 1 and on N threads.
# Usage: bench/parallelio/run.sh [rounds] [threads]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$root/build-bench-parallelio"
data="$here/data"
rounds="${1:-3}"
threads="${2:-16}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target bench_parallelio_kelto
[ -d "$here/../csv/node_modules/@duckdb/node-api" ] || "$here/../csv/setup.sh"
mkdir -p "$data"
[ -f "$data/mixed.csv" ] || node "$here/../csv/generate.js" "$data/mixed.csv" 1000000
[ -f "$data/numeric.csv" ] || node "$here/duck.js" 16 generate numeric-csv "$data/numeric.csv" 10000000
[ -f "$data/strings.csv" ] || node "$here/duck.js" 16 generate strings-csv "$data/strings.csv" 4000000
[ -f "$data/flights.parquet" ] || node "$here/duck.js" 16 generate flights-parquet "$data/flights.parquet" 3000000
[ -f "$data/strings.parquet" ] || node "$here/duck.js" 16 generate strings-parquet "$data/strings.parquet" 10000000
node "$here/run.js" "$build/bin/bench_parallelio_kelto" "$data" "$rounds" "$threads"
