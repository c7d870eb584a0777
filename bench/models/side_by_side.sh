#!/bin/bash
# The machine's own ceiling for a fit's work: N independent one-thread fits
# of the same model and learner started together, against one alone. The
# copies share nothing but the cores' caches and the memory, so the
# throughput they reach (N times one fit's time over the copies' median) is
# the most that N threads of one fit could reach on this machine without
# doing less work per row.
# Usage: bench/models/side_by_side.sh <model> <learner> [N...] (default 1 8 16 1)
# Each copy holds its own model: N times one fit's peak memory.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
[ $# -ge 2 ] || { echo "usage: $0 <model> <learner> [copies...]" >&2; exit 2; }
model=$1 learner=$2
shift 2
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 8 16 1)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
cmake --build "$root/build" -j "${KELTO_JOBS:-4}" --target bench_models || exit 1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for n in "${counts[@]}"; do
  echo "== $n copies of $model $learner on 1 thread, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  for i in $(seq 1 "$n"); do
    /usr/bin/time -f "user %U s" "$root/build/bin/bench_models" "$model" "$learner" 1 >"$out/$i" 2>&1 &
  done
  wait
  for i in $(seq 1 "$n"); do
    tr '\n' ' ' <"$out/$i" | sed -E 's/.*threads 1: fit ([0-9.]+) s.*user ([0-9.]+) s.*/fit \1 s, process user \2 s/'
    echo
  done | sort -n -k2 | awk '{ a[NR] = $2; print } END { print "median fit " a[int((NR + 1) / 2)] " s" }'
done
