#!/bin/bash
# The cost of a CSV read against its rows: numeric files of 1M to 16M rows
# (4 numeric columns, written by DuckDB into bench/parallelio/data/) read by
# the engine and by DuckDB on N threads, medians of the rounds, interleaved.
# Needs the build of run.sh (build-bench-parallelio/).
# Usage: bench/parallelio/csv-scaling.sh [rounds] [threads]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$here/../../build-bench-parallelio/bin/bench_parallelio_kelto"
data="$here/data"
rounds="${1:-3}"
threads="${2:-16}"
mkdir -p "$data"
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "| rows | Kelto ${threads} thr (s) | Kelto ns per row | DuckDB ${threads} thr (s) | Kelto/DuckDB | peak RSS / columns |"
echo "|---|---|---|---|---|---|"
for m in 1 2 4 8 16; do
  rows=$((m * 1000000))
  file="$data/numeric-${m}m.csv"
  [ -f "$file" ] || node "$here/duck.js" 16 generate numeric-csv "$file" "$rows" >/dev/null
  k=(); d=(); mem=()
  for _ in $(seq "$rounds"); do
    line="$("$bin" "$threads" csv-read "$file" numeric)"
    k+=("$(sed 's/.*"seconds": \([0-9.]*\).*/\1/' <<<"$line")")
    mem+=("$(awk -F'[:,}]' '{print $4 / $8}' <<<"$line")")
    d+=("$(node "$here/duck.js" "$threads" csv-read "$file" | sed 's/.*"seconds":\([0-9.e-]*\).*/\1/')")
  done
  ks="$(printf '%s\n' "${k[@]}" | median)"
  ds="$(printf '%s\n' "${d[@]}" | median)"
  ms="$(printf '%s\n' "${mem[@]}" | median)"
  awk -v m="$m" -v r="$rows" -v k="$ks" -v d="$ds" -v mem="$ms" \
    'BEGIN {printf "| %dM | %.3f | %.1f | %.3f | %.2f | %.2f |\n", m, k, k / r * 1e9, d, k / d, mem}'
done
