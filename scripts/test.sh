#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X server with Mesa.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${LUMORA_BUILD_DIR:-build}
cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j"$(nproc)" "$@"
