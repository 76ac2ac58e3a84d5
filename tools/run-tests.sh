#!/usr/bin/env bash
# Sets up a machine, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
