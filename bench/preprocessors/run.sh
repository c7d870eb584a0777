#!/bin/bash
# Builds the benchmark (optimised, in build-bench-preprocessors/), times the
# preprocessors and the check, then the same work in DuckDB.
# Usage: bench/preprocessors/run.sh [rows] [population rows] [peripheral rows] [join keys]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
rows="${1:-1000000}"
pop="${2:-20000}"
per="${3:-3000000}"
keys="${4:-500}"
threads="$(nproc)"
build="$root/build-bench-preprocessors"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target bench_preprocessors
mkdir -p "$here/data"
/usr/bin/time -f "engine: %e s wall, peak %M KiB" "$build/bin/bench_preprocessors" "$here/data" "$rows" "$pop" "$per" "$keys"
modules="$here/node_modules"
[ -d "$modules/@duckdb/node-api" ] || modules="$here/../csv/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/setup.sh"; modules="$here/node_modules"; }
NODE_PATH="$modules" /usr/bin/time -f "DuckDB: %e s wall, peak %M KiB" node "$here/run.js" "$here/data" "$threads"
