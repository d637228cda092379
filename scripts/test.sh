#!/usr/bin/env bash
# Builds everything and runs every test: the native tests, the same tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, every fuzzer over its
# committed seeds and a fixed set of inputs, both Windows builds with the release
# file check, and the Windows tests under Wine. Installs what is missing
# first; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all
jobs=$(nproc)

echo "== native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== Python package against the native library and command line"
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKORVANE_SANITIZE=ON -DKORVANE_BENCHMARKS=OFF
cmake --build build/sanitize -j "$jobs"
# Any report aborts the test process, so ctest fails on it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== fuzzing the parsers and the engine: the seeds, then fixed inputs"
scripts/fuzz.sh --fixed

echo "== Windows builds and tests under Wine"
scripts/test-windows.sh

echo "== all tests passed"
