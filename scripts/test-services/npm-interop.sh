#!/usr/bin/env bash
# Installs the independent Arrow and Parquet implementations (JavaScript Arrow
# library and a DuckDB binding from the npm registry) that the columnar
# interoperability tests run through node. Skipped when node or npm is missing;
# the tests then skip with a message.
set -euo pipefail
cd "$(dirname "$0")/../../tests/columnar/interop"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm not found: columnar interoperability tests will be skipped"
  exit 0
fi
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
