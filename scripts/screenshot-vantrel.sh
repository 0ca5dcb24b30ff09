#!/usr/bin/env bash
# Saves PNGs of Vantrel's main window after a real image build, of its two
# device dialogs over simulated drives and of the window with the drive
# list open, rendered on Qt's offscreen platform.
# Usage: scripts/screenshot-vantrel.sh [out.png]  (a relative path is taken from the caller's folder)
# (default build/screenshots/vantrel.png; the others go beside it as
# vantrel-caps.png, vantrel-erase.png and vantrel-drives.png).
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build/screenshots/vantrel.png}")
dir=$(dirname "$out")
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
mkdir -p "$dir"
cmake -S . -B build/shot -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=ON >/dev/null
cmake --build build/shot -j "$(nproc)" --target vantrel_window_test
QT_QPA_PLATFORM=offscreen VT_SCREENSHOT="$out" \
  VT_SCREENSHOT_CAPS="$dir/vantrel-caps.png" VT_SCREENSHOT_ERASE="$dir/vantrel-erase.png" \
  VT_SCREENSHOT_DRIVES="$dir/vantrel-drives.png" \
  build/shot/tests/vantrel/vantrel_window_test \
  --gtest_filter='VantrelWindow.ScreenshotAfterABuild:VantrelPanel.ScreenshotOfTheDeviceDialogs'
echo "screenshots: $out $dir/vantrel-caps.png $dir/vantrel-erase.png $dir/vantrel-drives.png"
