#!/usr/bin/env bash
# Checks what another project gets of the libraries, in a scratch folder removed afterwards:
#  - the build tree installed into a scratch prefix, with no path into the build tree left in
#    any installed library;
#  - the consumer (examples/consumer) configured with find_package against that prefix, built
#    and run on a new family;
#  - the same consumer built with the flags of the pkg-config files, and run;
#  - a scratch outer project that adds this tree with add_subdirectory (the libraries alone)
#    and builds and runs the consumer against its targets.
# Usage: tools/check-package.sh [build-dir] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
jobs=${2:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ky-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

echo "== install into a scratch prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for library in "$prefix"/lib/*.so.*.*; do
  if readelf -d "$library" | grep -E 'R(UN)?PATH' | grep -qF "$build_dir"; then
    echo "$library keeps a path into the build tree" >&2
    exit 1
  fi
done

echo "== the consumer, found through find_package"
cmake -S examples/consumer -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" --parallel "$jobs" >/dev/null
# NLSPATH unset: the consumer finds the installed catalog.
env -u NLSPATH "$scratch/consumer/consumer" "$scratch/consumer.db"

echo "== the consumer, built with the pkg-config files"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 -o "$scratch/consumer-pc" examples/consumer/consumer.cpp \
  -DQUOVARA_NLSPATH="\"$(pkg-config --variable=nlspath tavrix)\"" \
  -DQUOVARA_PART_VIEWS="\"$(pkg-config --variable=views tavrix)\"" \
  $(pkg-config --cflags --libs tavrix) -Wl,-rpath,"$prefix/lib"
env -u NLSPATH "$scratch/consumer-pc" "$scratch/consumer-pc.db"

echo "== the tree inside an outer project"
mkdir -p "$scratch/outer"
cat >"$scratch/outer/CMakeLists.txt" <<OUTER
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES C CXX)
add_subdirectory($PWD quovara)
add_executable(consumer $PWD/examples/consumer/consumer.cpp)
target_link_libraries(consumer PRIVATE Quovara::tavrix)
target_compile_definitions(consumer PRIVATE
  QUOVARA_NLSPATH="\${Quovara_NLSPATH}" QUOVARA_PART_VIEWS="\${Quovara_PART_VIEWS}")
OUTER
cmake -S "$scratch/outer" -B "$scratch/outer/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/outer/build" --parallel "$jobs" >/dev/null
env -u NLSPATH "$scratch/outer/build/consumer" "$scratch/outer.db"
