#!/bin/sh
# Several viewers in one process under a sanitizer: builds the engines' multi-viewer tests and the
# plug-in pages into build-asan (or build-tsan with "thread") and runs them under Xvfb.
#
#     scripts/sanitize-multi-viewer.sh [address|thread]
#
# The database pager's threads run in Debian's uninstrumented OpenSceneGraph, so a use of a freed
# visitor there is invisible to the sanitizer: test_multi_engine counts refused visitor lookups and
# live visitors and callbacks instead, and fails on any. Under AddressSanitizer the test browser
# keeps the plug-in library loaded (--keep-loaded) and Mesa's own allocations are suppressed; Mesa's
# driver, unloaded before the leak report, may still show two small allocations per GL context
# under "<unknown module>".
set -eu
kind=${1:-address}
case "$kind" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_SANITIZE="$kind" $launcher >/dev/null
cmake --build "$dir" -j3 --target test_multi_engine test_server_read_once test_multi_viewer_page \
  lumora-browser nplumora osgdb_terravia lumora_api_page_data lumora-building lumora-sky-images
export LSAN_OPTIONS="suppressions=$root/tests/pages/lsan.supp"
export ASAN_OPTIONS="detect_leaks=1"
export TSAN_OPTIONS="halt_on_error=0 report_signal_unsafe=0"
cd "$dir"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest -R '^(test_multi_engine|test_server_read_once|test_multi_viewer_page|page_progress_replaced_on_globe|page_api_.*|page_progress_.*)$' \
  --output-on-failure -j2
