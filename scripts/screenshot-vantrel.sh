#!/usr/bin/env bash
# Saves a PNG of Vantrel's main window after a real image build, rendered on
# Qt's offscreen platform. Usage: scripts/screenshot-vantrel.sh [out.png]
# (default build/screenshots/vantrel.png).
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build/screenshots/vantrel.png}")
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
mkdir -p "$(dirname "$out")"
cmake -S . -B build/shot -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=ON >/dev/null
cmake --build build/shot -j "$(nproc)" --target vantrel_window_test
QT_QPA_PLATFORM=offscreen VT_SCREENSHOT="$out" \
  build/shot/tests/vantrel/vantrel_window_test --gtest_filter='VantrelWindow.ScreenshotAfterABuild'
echo "screenshot: $out"
