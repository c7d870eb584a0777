#!/usr/bin/env bash
# The pages of bench/ (its README.md and each folder's) keep to 400 lines, so
# that a reader finds the latest figures: a longer page is named with its
# length. Usage: BenchPagesTest.sh <source folder>
set -uo pipefail
root="${1:?usage: $0 <source folder>}"
limit=400
status=0
for page in "$root"/bench/README.md "$root"/bench/*/README.md; do
  [ -f "$page" ] || continue
  lines=$(wc -l < "$page")
  if [ "$lines" -gt "$limit" ]; then
    echo "${page#"$root"/}: $lines lines, more than the $limit a bench page keeps to"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "bench pages: each at most $limit lines"
fi
exit "$status"
