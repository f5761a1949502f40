#!/usr/bin/env bash
# Steady-state frame rate of the viewer host against Debian's osgviewer, like for like: the same
# model (a generated building as one model), the same camera (its home view held still: --home for
# the host, an animation path for osgviewer), the same 30-degree projection with near and far from
# the scene, the same window size, both single-threaded, the same allocator settings and Mesa
# settings. Start-up and warm-up drop out: each viewer runs WARM frames and WARM+FRAMES frames, and
# the difference of the two times is FRAMES steady frames. Runs alternate between the viewers,
# ROUNDS times; the medians are printed with their ratio, and beside them the spread: each viewer's
# fastest and slowest round and the ratios of single rounds. On a shared machine identical rounds
# can differ by a factor of two or more; a wide spread says the ratio is not to be trusted (run more
# rounds, or on a quiet machine).
#
# usage: bench/viewer_fps.sh [ELEMENTS=10000] [FRAMES=300] [ROUNDS=9]   (from the repository; build first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LUMORA_BUILD_DIR:-build}
ELEMENTS=${1:-10000}
FRAMES=${2:-300}
ROUNDS=${3:-9}
WARM=60
W=1080; H=770
DATA="$BUILD_DIR/bench-data/viewer-$ELEMENTS"
command -v osgviewer >/dev/null || { echo "osgviewer is missing (apt-get install openscenegraph)" >&2; exit 1; }
mkdir -p "$DATA"
read -r MODEL PATHFILE HOME_VIEW < <("$BUILD_DIR/bin/bench_viewer_model" "$ELEMENTS" "$DATA")

# The same allocator behaviour in both processes: one arena, fixed trim and mmap thresholds (no
# dynamic adjustment), and no waiting for vertical blank.
export GLIBC_TUNABLES=glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432
export vblank_mode=0 OSG_SYNC_TO_VBLANK=OFF OSG_THREADING=SingleThreaded
export OSG_NOTIFY_LEVEL=WARN

run_in_x() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"; fi
}

# seconds VIEWER FRAMES: wall time of one whole run.
seconds() {
  local viewer=$1 frames=$2 s e
  s=$(date +%s.%N)
  if [ "$viewer" = host ]; then
    "$BUILD_DIR/bin/lumora-viewer" --model "$MODEL" --size "${W}x${H}" --frames "$frames" --home "$HOME_VIEW" >/dev/null 2>&1
  else
    OSG_RUN_FRAME_COUNT=$frames osgviewer --window 0 0 $W $H -p "$PATHFILE" "$MODEL" >/dev/null 2>&1
  fi
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
export BUILD_DIR MODEL PATHFILE HOME_VIEW W H

# One X server for every run; the runs alternate, each round in the other order (ABBA ...).
# (xvfb-run goes through sh, which drops exported functions: the function is passed as text.)
results=$(run_in_x bash -c "$(declare -f seconds)"'
  for r in $(seq 1 '"$ROUNDS"'); do
    order="host osgviewer"; [ $((r % 2)) -eq 0 ] && order="osgviewer host"
    for v in $order; do
      short=$(seconds $v '"$WARM"')
      long=$(seconds $v '"$((WARM + FRAMES))"')
      echo "$v $(echo "$long - $short" | bc -l)"
    done
  done')

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
host=$(echo "$results" | awk '$1=="host" {print $2}' | median)
ref=$(echo "$results" | awk '$1=="osgviewer" {print $2}' | median)
echo "model: $MODEL ($ELEMENTS elements), window ${W}x${H}, home view held still, $FRAMES steady frames after $WARM, $ROUNDS alternated rounds"
echo "$results" | awk '{printf "  %-10s %7.3f s for the steady frames\n", $1, $2}'
printf "lumora-viewer: %6.2f ms/frame  %6.1f fps (median)\n" "$(echo "1000 * $host / $FRAMES" | bc -l)" "$(echo "$FRAMES / $host" | bc -l)"
printf "osgviewer:     %6.2f ms/frame  %6.1f fps (median)\n" "$(echo "1000 * $ref / $FRAMES" | bc -l)" "$(echo "$FRAMES / $ref" | bc -l)"
# Spread: fastest and slowest round of each viewer, and the ratio of each round's own pair.
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3f to %.3f s (slowest %.2fx the fastest)", lo, hi, (lo > 0 ? hi / lo : 0)}'; }
echo "spread: lumora-viewer $(echo "$results" | awk '$1=="host" {print $2}' | spread)"
echo "        osgviewer     $(echo "$results" | awk '$1=="osgviewer" {print $2}' | spread)"
round_ratios=$(echo "$results" | awk '$1=="host" {h=$2} $1=="osgviewer" {o=$2} NR % 2 == 0 {if (h > 0) print o / h}' | sort -g)
ratio_lo=$(echo "$round_ratios" | head -1)
ratio_hi=$(echo "$round_ratios" | tail -1)
printf "ratio (host fps / osgviewer fps): %.3f, single rounds %.3f to %.3f (goal: at least 1.0: %s)\n" \
  "$(echo "$ref / $host" | bc -l)" "$ratio_lo" "$ratio_hi" \
  "$(if [ "$(echo "$ref >= $host" | bc -l)" -eq 1 ]; then echo met; else echo MISSED; fi)"
