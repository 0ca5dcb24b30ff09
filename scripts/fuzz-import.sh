#!/usr/bin/env bash
# Builds the session-import fuzzer with clang (libFuzzer, ASan, UBSan) in
# build/fuzz and runs it for the given seconds (default 600) over a copy of
# the committed corpus (build/fuzz/corpus; the repository is not written).
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, an
# outcome the import may not have, a time-out or running out of memory.
# Inputs that fail land in build/fuzz/crashes; copy one into
# tests/fuzz/corpus/import to keep it in the replay test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=$(nproc)
bash scripts/setup-deps.sh

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVT_BUILD_FUZZ=ON -DVT_BUILD_TESTS=OFF -DVT_BUILD_GUI=OFF
cmake --build build/fuzz -j "$jobs" --target import_fuzzer

work=build/fuzz/corpus
crashes=build/fuzz/crashes
mkdir -p "$work" "$crashes"
cp -n tests/fuzz/corpus/import/* "$work"/ 2>/dev/null || true
# Inputs saved by this run are the ones newer than this mark.
mark=$(mktemp)
trap 'rm -f "$mark"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
result=0
build/fuzz/tests/fuzz/import_fuzzer "$work" -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$crashes/" -print_final_stats=1 || result=$?
found=$(find "$crashes" -type f -newer "$mark" | sort)
if [ "$result" -ne 0 ] || [ -n "$found" ]; then
  echo "fuzz-import: FAILED: the fuzzer found a fault (exit code $result); inputs: ${found:-none saved}" >&2
  exit 1
fi
echo "fuzz-import: passed: no finding in ${seconds} s"
