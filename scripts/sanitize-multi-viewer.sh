#!/bin/sh
# Several viewers in one process under a sanitizer: builds the engines' multi-viewer tests, the
# plug-in pages and everything they run (test browser, plug-in, globe stand-in, building generator,
# page data) into build-asan (or build-tsan with "thread") and runs them under Xvfb. Passes on a
# fresh clone; any sanitizer report in the project's own code fails it.
#
#     scripts/sanitize-multi-viewer.sh [address|thread]
#
# The database pager's threads run in Debian's uninstrumented OpenSceneGraph, so a use of a freed
# visitor there is invisible to the sanitizer: test_multi_engine counts refused visitor lookups and
# live visitors and callbacks instead, and fails on any.
#
# Reports that are not the project's are kept out by the suppression files beside the pages, each
# entry naming the library frames it is about:
#   tests/pages/lsan.supp  Mesa's GL driver and dispatch libraries. Mesa unloads its driver when the
#                          display closes, before the leak check at exit: what the driver's own
#                          globals still hold would then look leaked, under "<unknown module>" that
#                          no suppression can name. The test processes therefore get the driver
#                          preloaded (LD_PRELOAD), which keeps it mapped to the end.
#   tests/pages/tsan.supp  Mesa's llvmpipe threads and OpenSceneGraph's own threads, uninstrumented
#                          code whose synchronisation ThreadSanitizer does not see.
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

preload=""
if [ "$kind" = address ]; then
  multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
  for driver in "/usr/lib/$multiarch/dri/swrast_dri.so" /usr/lib/dri/swrast_dri.so; do
    if [ -f "$driver" ]; then preload=$driver; break; fi
  done
  if [ -z "$preload" ]; then
    echo "$0: Mesa's swrast_dri.so is missing (apt-get install libgl1-mesa-dri)" >&2
    exit 1
  fi
fi
export LSAN_OPTIONS="suppressions=$root/tests/pages/lsan.supp print_suppressions=0"
# The preloaded driver comes before the sanitizer's runtime in the list of libraries.
export ASAN_OPTIONS="detect_leaks=1 verify_asan_link_order=0"
export TSAN_OPTIONS="suppressions=$root/tests/pages/tsan.supp halt_on_error=0 report_signal_unsafe=0 print_suppressions=0"
cd "$dir"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" env ${preload:+LD_PRELOAD="$preload"} \
  ctest -R '^(test_multi_engine|test_server_read_once|test_multi_viewer_page|page_progress_replaced_on_globe|page_api_.*|page_progress_.*|page_example_.*)$' \
  --output-on-failure -j2
