#!/usr/bin/env bash
# Builds an optimised engine with the benchmark and runs it once:
#   bench/columnar/run.sh [rows, default 5000000] [library]
# With "library", only the columnar library's codecs are timed (no engine).
# Needs node and the packages of tests/columnar/interop (scripts/test-services/npm-interop.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench-columnar"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=ON >/dev/null
cmake --build "$build" -j "${KELTO_JOBS:-4}" --target kelto-engine bench_columnar stand_in_monitor
"$build/bin/bench_columnar" "${1:-5000000}" ${2:-}
