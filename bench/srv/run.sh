#!/usr/bin/env bash
# Builds the optimised engine and the benchmark in build-srv-release/ and runs
# it. Usage: bench/srv/run.sh [seconds for the is_alive part]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-srv-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=ON >/dev/null
cmake --build build-srv-release -j "${KELTO_JOBS:-4}" --target kelto-engine bench_srv_bench
build-srv-release/bin/bench_srv_bench "$@"
