#!/usr/bin/env bash
# Runs the predictors' benchmark: builds the optimised program, writes the
# data (once) and times each model in its own process, the engine's and the
# reference side by side. Usage: bench/predictors/run.sh [data folder] [n_jobs]
set -euo pipefail
cd "$(dirname "$0")/../.."
data="${1:-/tmp/kelto-bench-predictors}"
jobs="${2:-4}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build build --target bench_predictors_fit -j "${KELTO_JOBS:-4}" >/dev/null
if [ ! -f "$data/meta.json" ]; then
  /usr/bin/python3 bench/predictors/generate.py "$data"
fi
for model in linear logistic xgboost; do
  build/bin/bench_predictors_fit "$data" "$model" "$jobs"
  /usr/bin/python3 bench/predictors/reference.py "$data" "$model" "$jobs"
done
for model in sparse_linear sparse_linear_spread; do
  build/bin/bench_predictors_fit "$data" "$model" "$jobs"
done
