#!/usr/bin/env bash
# Builds an optimised engine with the transfer benchmark and runs it:
#   bench/transfers/run.sh [rows ...] [--rounds=N]   (defaults: 1000000 10000000, 5 rounds)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELTO_BENCH_BUILD:-$root/build-bench-transfers}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=ON >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target kelto-engine stand_in_monitor bench_transfers_transfers
exec "$build/bin/bench_transfers_transfers" "$@"
