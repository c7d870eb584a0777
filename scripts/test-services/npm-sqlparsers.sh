#!/usr/bin/env bash
# Installs the independent SQL parsers (npm dt-sql-parser for Spark SQL,
# node-sql-parser for BigQuery and T-SQL) that the dialect tests parse the
# exported scripts with, into tests/transpilation/parsers/. Skipped when node
# or npm is missing; the tests then skip with a message.
set -euo pipefail
cd "$(dirname "$0")/../../tests/transpilation/parsers"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm not found: the SQL parser tests will be skipped"
  exit 0
fi
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
