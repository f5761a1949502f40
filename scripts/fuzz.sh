#!/usr/bin/env bash
# Fuzzes the project's own parsers: builds the libFuzzer harnesses tests/fuzz/fuzz_<name>.cpp with
# clang and AddressSanitizer into ./build-fuzz (or $LUMORA_FUZZ_BUILD_DIR) and runs each one for
# a fixed time.
#
#     scripts/fuzz.sh [SECONDS] [NAME...]
#
# SECONDS per harness (default 30); NAMEs pick harnesses (schedule_dates, zip_directory, ...),
# none runs them all. Inputs that grow coverage are kept in <build>/fuzz-corpus/<name> (seeded
# from tests/fuzz/corpus/<name> when it exists); a crash is written to <build>/fuzz-crashes/<name>/
# and makes the script fail. Not part of CI: run it by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-30}
shift || true
BUILD_DIR=${LUMORA_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${LUMORA_FUZZ_JOBS:-$(nproc)}

# clang 14 and its runtime libraries (libFuzzer) from Debian, only when missing.
need=()
command -v clang++-14 >/dev/null 2>&1 || need+=(clang-14)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
./scripts/install-deps.sh

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DLUMORA_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" --target lumora_fuzzers -j"$JOBS"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do
    base=$(basename "$source" .cpp)
    names+=("${base#fuzz_}")
  done
fi

# Leaks are not looked for: the osgDB registry and curl keep process-wide objects until exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
failed=()
for name in "${names[@]}"; do
  fuzzer="$BUILD_DIR/bin/fuzz_$name"
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz.sh: no harness fuzz_$name" >&2
    failed+=("$name")
    continue
  fi
  corpus="$BUILD_DIR/fuzz-corpus/$name"
  crashes="$BUILD_DIR/fuzz-crashes/$name"
  mkdir -p "$corpus" "$crashes"
  seeds=()
  if [ -d "tests/fuzz/corpus/$name" ]; then seeds+=("tests/fuzz/corpus/$name"); fi
  echo "== fuzz_$name for ${SECONDS_EACH}s"
  if "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$BUILD_DIR/fuzz-$name.log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done " "$BUILD_DIR/fuzz-$name.log" | tail -1 || true
  else
    echo "fuzz_$name FAILED: see $BUILD_DIR/fuzz-$name.log and $crashes/" >&2
    tail -30 "$BUILD_DIR/fuzz-$name.log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#names[@]} harnesses ran ${SECONDS_EACH}s each without a finding"
