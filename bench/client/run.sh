#!/usr/bin/env bash
# Builds the optimised programs and times the Python client (bench/client/run.py).
# Usage: bench/client/run.sh [population rows]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build.sh release >/dev/null
exec /usr/bin/python3 bench/client/run.py "$@"
