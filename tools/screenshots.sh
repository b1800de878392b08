#!/usr/bin/env bash
# Takes a screenshot of every wizard page under Xvfb (through a real install
# onto a generated image) and copies them into docs/ for the README.
# Usage: tools/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target pages_child podtool tst_wizard_page_shots >/dev/null
ctest --test-dir "$build" -R '^tst_wizard_page_shots$' --output-on-failure >/dev/null
for shot in "$build"/tests/wizard/pages/screenshots/*.png; do
  cp "$shot" "docs/screenshot-$(basename "$shot")"
done
ls docs/screenshot-*.png
