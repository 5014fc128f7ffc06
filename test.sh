#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised build with
# warnings as errors, and a build under AddressSanitizer and UndefinedBehaviorSanitizer; then
# fuzzes the picture import for a bounded time (scripts/fuzz-picture).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
jobs=$(nproc)
for preset in ci asan; do
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== fuzz: picture import, 45 s"
timeout 600 scripts/fuzz-picture 45
