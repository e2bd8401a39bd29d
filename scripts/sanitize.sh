#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# in its own build folder (every library, program and test; the benchmarks,
# which CTest does not run, are left out) and runs every CTest entry under
# them, each test program stopping at its first report. Prints a summary at the end: the
# entries run, those that failed, and the sanitizer reports found in the
# logs.
#
#   scripts/sanitize.sh [CTEST-ARGUMENTS...]
#
# Arguments are passed to ctest (e.g. -R app_tests to run some entries).
#
# Environment:
#   ORVENNA_SANITIZE_BUILD  build folder (default build-sanitize)
#   ORVENNA_SANITIZE_JOBS   build and test jobs (default: the number of cores)
#   ORVENNA_SANITIZE_SKIP_BUILD  set to 1 to run the tests as they are built
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

build=${ORVENNA_SANITIZE_BUILD:-build-sanitize}
jobs=${ORVENNA_SANITIZE_JOBS:-$(nproc)}

# The packages and the locale the plain build needs; the configure and build
# below are this script's own.
ORVENNA_PACKAGES_ONLY=1 bash scripts/setup.sh

if [[ "${ORVENNA_SANITIZE_SKIP_BUILD:-0}" != 1 ]]; then
    cmake -S "$ROOT" -B "$ROOT/$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVENNA_SANITIZE=ON \
        -DORVENNA_BUILD_BENCH=OFF >/dev/null
    cmake --build "$ROOT/$build" --parallel "$jobs"
fi

# Every report stops the program that made it, so no report passes as a
# warning in a log; leaks are reported at exit (the test programs carry
# their own suppressions for the libraries that keep process-lifetime
# allocations).
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:detect_odr_violation=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

log="$ROOT/$build/sanitize-ctest.log"
status=0
(cd "$ROOT/$build" && ctest --output-on-failure --parallel "$jobs" --timeout 3600 "$@") >"$log" 2>&1 || status=$?

reports=$(grep -cE "^(==[0-9]+==ERROR: (AddressSanitizer|LeakSanitizer)|.*runtime error: )" "$log" || true)
echo "Sanitized test run ($build): $(grep -E 'tests passed|tests failed' "$log" | tail -1)"
echo "Sanitizer reports: $reports"
if [[ "$reports" != 0 ]]; then
    grep -E "^(==[0-9]+==ERROR: (AddressSanitizer|LeakSanitizer)|.*runtime error: )" "$log" | sort | uniq -c | head -40
fi
grep -E "^\s+[0-9]+ - " "$log" || true
echo "Full log: $log"
[[ "$status" == 0 && "$reports" == 0 ]]
