#!/usr/bin/env bash
# Frames per second of the viewer host against Debian's osgviewer: same model, window size and
# frame count, both timed in this run. Prints both figures and their ratio.
# usage: bench/viewer_fps.sh [ELEMENTS] [FRAMES]   (run from the repository; builds must exist)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LUMORA_BUILD_DIR:-build}
ELEMENTS=${1:-1000}
FRAMES=${2:-300}
W=1080; H=770
MODEL="$BUILD_DIR/bench/viewer-$ELEMENTS.osgb"
mkdir -p "$BUILD_DIR/bench"
"$BUILD_DIR/bin/bench_viewer_model" "$ELEMENTS" "$MODEL"

run_in_x() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"; fi
}
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

host=$(run_in_x bash -c "$(declare -f seconds); seconds '$BUILD_DIR/bin/lumora-viewer' --model '$MODEL' --size ${W}x${H} --frames $FRAMES")
ref=$(run_in_x bash -c "$(declare -f seconds); OSG_RUN_FRAME_COUNT=$FRAMES OSG_THREADING=SingleThreaded seconds osgviewer --window 0 0 $W $H '$MODEL'")
echo "model: $ELEMENTS elements, window ${W}x${H}, $FRAMES frames (start-up included in both)"
printf "lumora-viewer: %.2f s  %.1f fps\n" "$host" "$(echo "$FRAMES / $host" | bc -l)"
printf "osgviewer:     %.2f s  %.1f fps\n" "$ref" "$(echo "$FRAMES / $ref" | bc -l)"
printf "ratio (host fps / osgviewer fps): %.3f\n" "$(echo "$ref / $host" | bc -l)"
