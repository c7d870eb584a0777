#!/bin/bash
# Generates the CSV file (once) and runs the benchmark.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
engine="${1:-$here/../../build/bin/kelto-engine}"
rows="${2:-1000000}"
mkdir -p "$here/data"
csv="$here/data/bench-$rows.csv"
[ -d "$here/node_modules/@duckdb/node-api" ] || "$here/setup.sh"
[ -f "$csv" ] || node "$here/generate.js" "$csv" "$rows"
node "$here/run.js" "$engine" "$csv"
