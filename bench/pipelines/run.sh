#!/usr/bin/env bash
# Builds an optimised bench_pipelines and runs it with scikit-learn's
# metrics on the same arrays. Arguments are passed on (see pipelines.cpp).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench-pipelines -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build build-bench-pipelines -j "${KELTO_JOBS:-4}" --target bench_pipelines
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
build-bench-pipelines/bin/bench_pipelines "$data" "$@"
/usr/bin/python3 bench/pipelines/reference.py "$data"
