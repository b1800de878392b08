#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build) and runs every test but
# the benchmarks. HF_SANITIZE=1 builds with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${HF_SANITIZE:-0}" = 1 ]; then
  # -O1 with line tables: readable reports at well under the cost of -O2 -g.
  extra=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DHF_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
fi
cmake -S . -B "$build" "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
status=0
ctest --test-dir "$build" -LE bench --output-on-failure -j"$(nproc)" --timeout 900 || status=$?
if [ "$status" != 0 ]; then
  # A failing case sits in the middle of a long log; its lines again, last.
  echo "---- failed checks ----"
  grep -h -A6 -E '^(FAIL!|QFATAL|QWARN .*ASAN|==[0-9]+==ERROR)' "$build/Testing/Temporary/LastTest.log" | head -300 || true
  exit "$status"
fi
# The tests' scratch images take gigabytes; after a passing run they go (a
# failing run stops above and keeps them for a look).
rm -rf "$build/test-tmp"
