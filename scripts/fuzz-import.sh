#!/usr/bin/env bash
# Builds the session-import fuzzer with clang (libFuzzer, ASan, UBSan) in
# build/fuzz and runs it for the given seconds (default 600) over a copy of
# the committed corpus. Inputs that crash land in build/fuzz/crashes; copy
# one into tests/fuzz/corpus/import to keep it in the replay test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVT_BUILD_FUZZ=ON -DVT_BUILD_TESTS=OFF -DVT_BUILD_GUI=OFF
cmake --build build/fuzz -j "$jobs" --target import_fuzzer

work=build/fuzz/corpus
mkdir -p "$work" build/fuzz/crashes
cp -n tests/fuzz/corpus/import/* "$work"/ 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build/fuzz/tests/fuzz/import_fuzzer "$work" -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build/fuzz/crashes/ -print_final_stats=1
