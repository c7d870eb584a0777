#!/usr/bin/env bash
# Installs what is missing, starts the test services, builds and runs every test:
#   - the AddressSanitizer + UndefinedBehaviorSanitizer build (build-test/) and all its
#     test cases, with leak detection on, against private PostgreSQL, MariaDB and
#     S3 servers (scripts/test-services/databases.sh); arguments to this script go to this ctest
#     (e.g. -L unit, -L process, -R test_handlers);
#   - the ThreadSanitizer build (build-tsan/) of the concurrency cases (label concurrency);
#   - the libFuzzer targets (build-fuzz/, scripts/fuzz.sh), each run for a bounded time;
#   - the checks: committed flatbuffers headers current and the libraries' layers (tests
#     of the first run), the labels unit and process together cover every case, every C++
#     file formatted as .clang-format asks, every benchmark program builds, and no program
#     (test program or one it started) wrote a sanitizer report.
# KELTO_JOBS: build jobs (default: all cores); KELTO_TEST_JOBS: test cases run at once
# (default: half the cores). Exits non-zero when anything failed, after running everything.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
test_jobs="${KELTO_TEST_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
supp="$root/tests/sanitizers"

scripts/setup.sh --test
for hook in scripts/test-services/*.sh; do
  [ -e "$hook" ] || continue
  echo "== $hook"
  bash "$hook"
done

# The database and object-storage servers of the connector tests run for the
# whole test run and are stopped when it ends, however it ends.
services_dir="$(mktemp -d)"
trap 'bash scripts/test-services/databases.sh stop "$services_dir"' EXIT
bash scripts/test-services/databases.sh start "$services_dir"
# shellcheck disable=SC1091
source "$services_dir/env.sh"

failed=()
summaries=()

# Runs ctest in <build dir> with the given arguments; keeps its summary lines.
run_ctest() {
  local dir="$1" name="$2"
  shift 2
  local log="$root/$dir/ctest-$name.log"
  local status=0
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$test_jobs" "$@") 2>&1 | tee "$log" ||
    status=$?
  summaries+=("$name: $(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)")
  if [ "$status" -ne 0 ]; then failed+=("$name"); fi
}

# Every sanitizer report goes to a file named <kind>.<program>.<pid> in <dir>, so that
# reports of the programs the tests start (kelto-engine, monitor) are seen as well.
reports_clean() {
  local dir="$1" name="$2"
  if compgen -G "$dir/*" >/dev/null; then
    echo "== sanitizer reports ($name):"
    for report in "$dir"/*; do
      echo "--- $report"
      head -n 80 "$report"
    done
    failed+=("$name sanitizer reports")
  fi
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (build-test/)"
scripts/build.sh test
asan_reports="$root/build-test/sanitizer-reports"
rm -rf "$asan_reports" && mkdir -p "$asan_reports"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:log_exe_name=1:log_path=$asan_reports/asan}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:log_exe_name=1:log_path=$asan_reports/ubsan}"
run_ctest build-test "asan" "$@"
reports_clean "$asan_reports" "asan"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

echo "== ThreadSanitizer build of the concurrency tests (build-tsan/)"
scripts/build.sh tsan
tsan_reports="$root/build-tsan/sanitizer-reports"
rm -rf "$tsan_reports" && mkdir -p "$tsan_reports"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp:second_deadlock_stack=1:log_exe_name=1:log_path=$tsan_reports/tsan}"
run_ctest build-tsan "tsan" -L concurrency
reports_clean "$tsan_reports" "tsan"
unset TSAN_OPTIONS

echo "== Fuzz targets (build-fuzz/, clang with libFuzzer)"
# Each target runs a bounded time on its corpus in the tree (KELTO_FUZZ_SECONDS).
scripts/fuzz.sh || failed+=("fuzz")

echo "== Checks"
# A case without the label unit or process would escape `ctest -L unit` and `-L process`.
count() { (cd build-test && ctest -N "$@" | sed -n 's/^Total Tests: //p'); }
all="$(count)" unit="$(count -L unit)" process="$(count -L process)"
if [ "$all" -ne $((unit + process)) ]; then
  echo "Labels: $all cases, but $unit labelled unit and $process labelled process"
  failed+=("labels")
else
  echo "Labels: $all cases = $unit unit + $process process"
fi
# One style for the whole tree.
scripts/format.sh --check || failed+=("formatting")
# The benchmark programs are built only when asked for by name: build every one, so that
# none falls behind the code it times.
mapfile -t benches < <(cd build-test && ninja -t targets all | sed -n 's/^\(bench_[a-z0-9_]*\): phony$/\1/p')
if [ "${#benches[@]}" -gt 0 ]; then
  cmake --build build-test -j "${KELTO_JOBS:-$(nproc)}" --target "${benches[@]}" >"$root/build-test/benchmarks.log" 2>&1 ||
    { tail -n 40 "$root/build-test/benchmarks.log"; failed+=("benchmark programs"); }
  echo "Benchmark programs: ${#benches[@]} built"
fi

echo "== Summary"
printf '%s\n' "${summaries[@]}"
echo "Disk: $(du -sh build-test build-tsan build-fuzz 2>/dev/null | tr '\t\n' ' '); $(df -h --output=avail . | tail -n 1 | tr -d ' ') free"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
