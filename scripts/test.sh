#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UBSan, and runs every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh

build=${OLNAR_BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOLNAR_SANITIZE=ON -DOLNAR_WERROR=ON -DOLNAR_TESTS=ON -DOLNAR_BENCH=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every test takes seconds; a hung one is cut off after five minutes so the
# run still ends with ctest's summary well inside the CI time limit.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
