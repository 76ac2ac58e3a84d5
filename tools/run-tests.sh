#!/usr/bin/env bash
# Sets up a machine, builds everything and runs every test suite: once in an optimised build,
# then again built with AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it
# checks what another project gets: the optimised tree installed into a scratch prefix, the
# consumer example built against it and run, and the tree built inside an outer project.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

tools/setup.sh build
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300
tools/check-package.sh build "$jobs"

tools/setup.sh build-sanitize -DKY_SANITIZE=ON -DKY_BUILD_BENCH=OFF
cmake --build build-sanitize --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" --timeout 300
