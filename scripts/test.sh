#!/usr/bin/env bash
# Builds everything in Debug with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test; then runs the threaded engine tests under ThreadSanitizer;
# then builds everything with clang and runs the session import's corpus test
# in that build and a minute of its fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=address
cmake --build build/asan -j "$jobs"
status=0
ctest --test-dir build/asan --output-on-failure -j "$jobs" || status=1

# ctest gives every test a process of its own. Each GUI and device test
# binary also runs whole, once, in a shuffled order, so that a test that
# leans on what an earlier one left behind fails here. The seed is printed
# with the command that replays the order. (aspi_loader_test is left out:
# it runs one scenario per process, each with its own library path.)
whole_logs=build/asan/whole-runs
rm -rf "$whole_logs"
mkdir -p "$whole_logs"
whole_bins=()
for bin in build/asan/tests/{widgets,vantrel,kestrow,shell,device}/*_test; do
  if [[ -f $bin && -x $bin && $(basename "$bin") != aspi_loader_test ]]; then whole_bins+=("$bin"); fi
done
whole_run() {
  local bin=$1 seed=$2
  local log="$whole_logs/$(basename "$bin").log"
  if timeout 1800 "$bin" --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1; then
    echo "whole run passed: $bin (seed $seed)"
  else
    cat "$log"
    echo "whole run FAILED: $bin (seed $seed); replay: $bin --gtest_shuffle --gtest_random_seed=$seed"
    touch "$log.failed"
  fi
}
for bin in "${whole_bins[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  whole_run "$bin" $((RANDOM % 99999 + 1)) &
done
wait
if compgen -G "$whole_logs/*.failed" >/dev/null; then status=1; fi

# Engine threads under ThreadSanitizer (no Qt: its libraries are not instrumented).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=thread -DVT_BUILD_GUI=OFF
cmake --build build/tsan -j "$jobs"
# The kernel's wide mmap randomisation trips older TSan runtimes; run without it.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
"${runner[@]}" ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads || status=1

# ---- clang, and the session import under it ----
# Everything builds with clang too, and fails on any warning. The import's
# corpus test runs in that ASan build (the index arena seen by clang's leak
# checker), then a minute of the fuzzer over a copy of the corpus: a finding
# makes fuzz-import.sh exit non-zero.
CC=clang CXX=clang++ cmake -S . -B build/clang-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=address \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build/clang-asan -j "$jobs"
build/clang-asan/tests/fuzz/import_corpus_test || status=1
bash scripts/fuzz-import.sh 60 || status=1

exit $status
