#!/usr/bin/env bash
# Configures and builds Lumora into ./build (or $LUMORA_BUILD_DIR).
#
#     scripts/build.sh [-DOPTION=VALUE...] [TARGET...]
#
# -D options go to CMake's configure step; TARGETs name what to build (everything when none:
# libraries, tools, tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LUMORA_BUILD_DIR:-build}
options=()
targets=()
for arg in "$@"; do
  case "$arg" in
    -*) options+=("$arg") ;;
    *) targets+=(--target "$arg") ;;
  esac
done
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${options[@]+"${options[@]}"}
cmake --build "$BUILD_DIR" -j"$(nproc)" ${targets[@]+"${targets[@]}"}
