#!/bin/bash
# Times each of the ten aggregations besides AVG, COUNT and SUM alone (and
# AVG alone for comparison): fit and transform of 10 features on 1 and 16
# threads, peak memory, and DuckDB computing the fitted features from their
# SQL on 16 threads.
# Usage: bench/quillan/kinds.sh [population rows] [peripheral rows] [join keys]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
pop="${1:-20000}"
per="${2:-3000}"
keys="${3:-500}"
build="$root/build-bench-quillan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-3}" --target bench_quillan
modules="$here/node_modules"
[ -d "$modules/@duckdb/node-api" ] || modules="$here/../csv/node_modules"
[ -d "$modules/@duckdb/node-api" ] || { "$here/setup.sh"; modules="$here/node_modules"; }
for kind in AVG VAR STDDEV SKEW MIN MAX MEDIAN FIRST LAST "COUNT DISTINCT" \
            "COUNT MINUS COUNT DISTINCT"; do
  echo "== $kind"
  data="$here/data-kinds"
  mkdir -p "$data"
  QUILLAN_AGGREGATION="[\"$kind\"]" "$build/bin/bench_quillan" "$data" \
    "$pop" "$per" "$keys" 1 16
  NODE_PATH="$modules" node "$here/run.js" "$data" 16
done
