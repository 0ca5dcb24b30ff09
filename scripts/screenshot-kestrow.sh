#!/usr/bin/env bash
# Saves a PNG of Kestrow's window (offscreen, no display needed):
#   bash scripts/screenshot-kestrow.sh [OUT.png]     (default: build/screenshots/kestrow.png)
# The window shows a sample folder and a staging folder with a few files; a
# file stands in as the recorder, so no drive is needed.
# A relative OUT is taken from the caller's folder.
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build/screenshots/kestrow.png}")
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# Its own build folder: the run command's build leaves the test targets out.
cmake -S . -B build/shot -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=ON >/dev/null
cmake --build build/shot -j "$(nproc)" --target kestrow_screenshot >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/CD Burning/Photos" "$work/sample/Documents" "$work/sample/Music"
head -c 3145728 /dev/zero > "$work/data/CD Burning/backup.tar"
printf 'notes\n' > "$work/data/CD Burning/notes.txt"
printf 'a\n' > "$work/sample/report.txt"
printf 'b\n' > "$work/sample/summary.pdf"
mkdir -p "$(dirname "$out")"
env QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" \
  build/shot/tests/kestrow/kestrow_screenshot "$out" "$work/sample" "$work/out.iso"
echo "saved $out"
