#!/usr/bin/env bash
# Builds the programs and starts Vantrel; "scripts/run.sh kestrow" starts Kestrow.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
case "${1:-vantrel}" in
  vantrel) exec build/release/image_builder/vantrel ;;
  kestrow) shift; exec build/release/shell_burner/kestrow "$@" ;;
  *) echo "usage: scripts/run.sh [vantrel|kestrow]" >&2; exit 2 ;;
esac
