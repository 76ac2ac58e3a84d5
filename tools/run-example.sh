#!/usr/bin/env bash
# Sets up a machine, builds the libraries and runs the example program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake --build build --parallel "$(nproc)" --target ky_example
mkdir -p local
export NLSPATH="${NLSPATH:-$PWD/build/msgs/%N}"
exec build/examples/ky_example "$@"
