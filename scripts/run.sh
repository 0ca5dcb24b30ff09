#!/usr/bin/env bash
# Builds the programs and starts Vantrel; "scripts/run.sh kestrow" starts
# Kestrow. "scripts/run.sh vantrel-sim" starts Vantrel with the simulated
# drives' layer WNASPI32.DLL beside it (its bus from VT_SIM_ASPI_BUS or
# VT_SIM_ASPI_CONFIG; by default a DVD writer with a blank CD-RW at 0:1).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-vantrel}" in
  vantrel | vantrel-sim | kestrow) ;;
  *) echo "usage: scripts/run.sh [vantrel|vantrel-sim|kestrow]" >&2; exit 2 ;;
esac
# The windows need a display; a platform chosen with QT_QPA_PLATFORM is the caller's.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "scripts/run.sh: needs a display, but neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set" >&2
  exit 1
fi
bash scripts/setup-deps.sh
if [ "${1:-}" = vantrel-sim ]; then
  cmake -S . -B build/sim-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=ON >/dev/null
  cmake --build build/sim-demo -j "$(nproc)" --target vantrel WNASPI32
  cp build/sim-demo/sim/WNASPI32.DLL build/sim-demo/image_builder/
  exec build/sim-demo/image_builder/vantrel
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
case "${1:-vantrel}" in
  vantrel) exec build/release/image_builder/vantrel ;;
  kestrow) shift; exec build/release/shell_burner/kestrow "$@" ;;
esac
