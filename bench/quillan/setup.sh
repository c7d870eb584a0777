#!/bin/bash
# Installs the comparison database (from the npm registry) into
# bench/quillan/node_modules. Nothing of it is committed.
set -euo pipefail
cd "$(dirname "$0")"
npm install --no-audit --no-fund --loglevel=error
