#!/usr/bin/env bash
# Builds Kelto. Usage: scripts/build.sh release|test|tsan
#   release: optimised build in build/ (binaries in build/bin/)
#   test:    AddressSanitizer + UndefinedBehaviorSanitizer build with the tests in build-test/
#   tsan:    ThreadSanitizer build in build-tsan/ of only the test programs that hold
#            concurrency cases (target kelto_concurrency_tests) and the programs they start
# KELTO_JOBS sets the number of build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
jobs="${KELTO_JOBS:-$(nproc)}"
case "$kind" in
  release)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs"
    ;;
  test)
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTO_SANITIZE=ON -DKELTO_TESTS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
    cmake --build build-test -j "$jobs"
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTO_TSAN=ON -DKELTO_TESTS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" >/dev/null
    cmake --build build-tsan -j "$jobs" --target kelto_concurrency_tests
    ;;
  *)
    echo "usage: $0 release|test|tsan" >&2
    exit 2
    ;;
esac
