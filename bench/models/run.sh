#!/bin/bash
# Builds bench_models (optimised, in build/) and times every learner on the
# models (a), (b) and (c) on the thread counts given (default 1 4 16), one
# process per fit, each capped at 900 s, with the peak resident memory of
# /usr/bin/time -v.
# Usage: bench/models/run.sh [threads...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 4 16)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$root/build" -j "${KELTO_JOBS:-4}" --target bench_models || exit 1
for t in "${threads[@]}"; do
  for model in a b c; do
    for learner in kitespan dravik quillan vesko; do
      echo "== model $model, $learner, $t threads, load: $(uptime | sed 's/.*average: //')"
      timeout 900 /usr/bin/time -v "$root/build/bin/bench_models" "$model" "$learner" "$t" 2>&1 |
        grep -E "^(model|$learner)|Maximum resident|Elapsed" || echo "(stopped after 900 s)"
    done
  done
done
