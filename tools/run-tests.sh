#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build) and runs every test but
# the benchmarks. HF_SANITIZE=1 builds with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
extra=()
if [ "${HF_SANITIZE:-0}" = 1 ]; then
  extra+=(-DHF_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -LE bench --output-on-failure -j"$(nproc)" --timeout 900
