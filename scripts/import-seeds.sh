#!/usr/bin/env bash
# Remakes the seeds of the import fuzzer's corpus (tests/fuzz/corpus/import)
# from discs made by genisoimage, xorriso and this system, in the ASan build,
# and checks what the import makes of each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
# The seeds hold local dates: the same in every zone.
export TZ=UTC
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=address
cmake --build build/asan -j "$(nproc)" --target import_corpus_test
build/asan/tests/fuzz/import_corpus_test --gtest_also_run_disabled_tests \
  --gtest_filter=ImportCorpus.DISABLED_WriteSeeds
