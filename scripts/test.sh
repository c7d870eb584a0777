#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
for hook in scripts/test-services/*.sh; do
  [ -e "$hook" ] || continue
  echo "== $hook"
  bash "$hook"
done
scripts/build.sh test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build-test
ctest --output-on-failure -j "${KELTO_TEST_JOBS:-4}" "$@"
