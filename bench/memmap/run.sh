#!/bin/bash
# Generates the CSV file (once) and runs the benchmark of loads kept in memory
# and in memory-mapped pools.
# Usage: bench/memmap/run.sh [kelto-engine] [rows] [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
engine="${1:-$here/../../build/bin/kelto-engine}"
rows="${2:-20000000}"
rounds="${3:-1}"
mkdir -p "$here/../csv/data"
csv="$here/../csv/data/bench-$rows.csv"
[ -d "$here/../csv/node_modules/@duckdb/node-api" ] || "$here/../csv/setup.sh"
[ -f "$csv" ] || node "$here/../csv/generate.js" "$csv" "$rows"
node "$here/run.js" "$engine" "$csv" "$rounds"
