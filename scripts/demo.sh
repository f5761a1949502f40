#!/usr/bin/env bash
# The main job: installs what is missing, builds, and shows a model in the viewer host, writing
# the last rendered frame to lumora-demo.png. Uses the window system when DISPLAY is set, else a
# virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${LUMORA_BUILD_DIR:-build}
OUT=${1:-$PWD/lumora-demo.png}
MODEL=${LUMORA_DEMO_MODEL:-}
if [ -z "$MODEL" ]; then
  if [ -x "$BUILD_DIR/bin/lumora-building" ]; then
    mkdir -p "$BUILD_DIR/demo"
    "$BUILD_DIR/bin/lumora-building" --elements 2000 --out "$BUILD_DIR/demo/building"
    MODEL="$BUILD_DIR/demo/building/building.tbm"
  else
    mkdir -p "$BUILD_DIR/demo"
    MODEL="$BUILD_DIR/demo/boxes.osgb"
    "$BUILD_DIR/bin/bench_viewer_model" 1000 "$MODEL"
  fi
fi
RUN=("$BUILD_DIR/bin/lumora-viewer" --model "$MODEL" --frames 90 --snapshot "$OUT")
if [ -n "${DISPLAY:-}" ]; then
  "${RUN[@]}"
else
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${RUN[@]}"
fi
