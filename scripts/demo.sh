#!/usr/bin/env bash
# The main job: installs what is missing, builds what the demo and the README's viewer examples run
# (the sample-building generator, the sky images, the viewer host, the engine libraries and their
# plug-ins; tests and benchmarks are left to scripts/test.sh), generates a sample building and shows it in the viewer host, writing the last
# rendered frame to lumora-demo.png. Uses the window system when DISPLAY is set, else a virtual X
# server.
#
#     scripts/demo.sh [OUTPUT.png]      ($LUMORA_DEMO_MODEL shows that model instead)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh lumora-building lumora-sky-images lumora-viewer bim TqEarthKits osgdb_tbm
BUILD_DIR=${LUMORA_BUILD_DIR:-build}
OUT=${1:-$PWD/lumora-demo.png}
MODEL=${LUMORA_DEMO_MODEL:-}
if [ -z "$MODEL" ]; then
  mkdir -p "$BUILD_DIR/demo"
  "$BUILD_DIR/bin/lumora-building" --elements 2000 --out "$BUILD_DIR/demo/building"
  MODEL="$BUILD_DIR/demo/building/building.tbm"
fi
RUN=("$BUILD_DIR/bin/lumora-viewer" --model "$MODEL" --frames 90 --snapshot "$OUT")
if [ -n "${DISPLAY:-}" ]; then
  "${RUN[@]}"
else
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${RUN[@]}"
fi
