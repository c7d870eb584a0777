#!/bin/bash
# Installs the comparison reader of the benchmark (from the npm registry) into
# bench/csv/node_modules. Nothing of it is committed.
set -euo pipefail
cd "$(dirname "$0")"
npm install --no-audit --no-fund --loglevel=error
