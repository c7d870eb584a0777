#!/usr/bin/env bash
# Builds Kelto. Usage: scripts/build.sh release|test|tsan
#   release: optimised build in build/ (binaries in build/bin/)
#   test:    AddressSanitizer + UndefinedBehaviorSanitizer build with the tests in build-test/
#   tsan:    ThreadSanitizer build in build-tsan/ of only the test programs that hold
#            concurrency cases (target kelto_concurrency_tests) and the programs they start
# The sanitizer builds carry line tables only (-g1): a report still names function, file
# and line, and the builds take less than half the disk that full debug information takes
# (build-test/ with its benchmark programs 14 GB with -g).
# KELTO_JOBS sets the number of build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
jobs="${KELTO_JOBS:-$(nproc)}"
# The web pages: web/ built into dist/, which the monitor serves.
build_web() {
  if ! command -v npm >/dev/null; then
    echo "npm is missing: run scripts/setup.sh to install it, then build again." >&2
    exit 1
  fi
  if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
  (cd web && npm run --silent build)
}
case "$kind" in
  release)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs"
    build_web
    ;;
  test)
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTO_SANITIZE=ON -DKELTO_TESTS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
    cmake --build build-test -j "$jobs"
    build_web
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTO_TSAN=ON -DKELTO_TESTS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
    cmake --build build-tsan -j "$jobs" --target kelto_concurrency_tests
    ;;
  *)
    echo "usage: $0 release|test|tsan" >&2
    exit 2
    ;;
esac
