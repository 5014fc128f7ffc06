#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: an optimised build
# with warnings as errors, the same without any third-party library (the machine and the
# demonstration alone), and a build under AddressSanitizer and UndefinedBehaviorSanitizer;
# then builds the web page once and tests it in Chromium (tests/web/run); then fuzzes the
# picture import for a bounded time (scripts/fuzz-picture). Ends with one line that says
# what ran and passed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps test
started=$SECONDS
jobs=$(nproc)
passed=()
for preset in ci bare asan; do
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" | tee "build/$preset/ctest.log"
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "build/$preset/ctest.log")
  passed+=("$preset build: ${count:-?} tests")
done
echo "=== web page: built with emscripten, tested in Chromium"
tests/web/run build/ci 2>&1 | tee build/web-test.log
count=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' build/web-test.log)
passed+=("web: ${count:-?} browser tests")
echo "=== fuzz: picture import, 45 s"
mkdir -p build/fuzz
timeout 600 scripts/fuzz-picture 45 2>&1 | tee build/fuzz/fuzz.log
runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' build/fuzz/fuzz.log | tail -n 1)
passed+=("fuzz: ${runs:-?} inputs in 45 s")
summary=$(printf '%s; ' "${passed[@]}")
echo "test.sh: all passed in $((SECONDS - started)) s (${summary%; })"
