#!/bin/bash
# Builds bench_snowflake (optimised, in build-bench/), times Quillan's fit and
# transform of the snowflake variant on 1 and 16 threads, and has DuckDB
# compute the same features from their exported SQL on 16 threads.
# Usage: bench/snowflake/run.sh [population rows] [peripheral rows]
#                               [join keys] [sub rows]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
pop="${1:-5000}"
per="${2:-100000}"
keys="${3:-5000}"
sub="${4:-1000000}"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-3}" --target bench_snowflake
data="$build/snowflake-data"
mkdir -p "$data"
KELTO_BENCH_DATA="$data" "$build/bin/bench_snowflake" quillan "$pop" "$per" \
  "$keys" "$sub" 16 1
modules="$here/../quillan/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/../quillan/setup.sh"; }
NODE_PATH="$modules" node "$here/run.js" "$data" 16
