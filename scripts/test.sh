#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UBSan, and runs every test; then cross-builds the Windows program and runs
# its tests under Wine. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh

# Every include runs down the floors of the areas and of the tag library's
# modules; the check (and its test on made-up trees) takes a moment, so it
# comes before the builds.
scripts/check_includes.py --self-test
scripts/check_includes.py

build=${OLNAR_BUILD_DIR:-build/test}
jobs=$(nproc)
# -O1 with line tables: sanitizer reports keep their line numbers, and the
# build costs less than half of -O2 -g on a small CI machine.
# OLNAR_FUZZ: the fuzz targets, built with the replay driver, are tests that
# replay their committed seeds (see fuzz/CMakeLists.txt).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DOLNAR_SANITIZE=ON -DOLNAR_WERROR=ON -DOLNAR_TESTS=ON -DOLNAR_BENCH=ON -DOLNAR_FUZZ=ON
cmake --build "$build" -j "$jobs"

# The fuzz targets with clang and libFuzzer, compiled but not run, so that
# scripts/fuzz.sh keeps building. No optimisation and no debug information:
# only the compile and the link are checked, and they cost least that way.
OLNAR_FUZZ_BUILD_DIR="$build-fuzz-clang" OLNAR_FUZZ_BUILD_TYPE=None scripts/fuzz.sh --build-only

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every test takes seconds; a hung one is cut off after five minutes so the
# run still ends with ctest's summary well inside the CI time limit.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The README's second command: the program builds in Release (where the
# optimiser brings its own warnings) and indexes and searches the sample.
OLNAR_WERROR=ON scripts/run.sh >/dev/null

# The Windows program, cross-built with mingw-w64 (no sanitizers there; -O1
# builds fastest), and its unit tests run under Wine. The Wine prefix is made
# once, before the tests start in parallel. The black-box test compares the
# Windows program with the Linux one that run.sh built, and the DLL's C client
# compares its answers and edits with the Linux tests' brelwick-run.
windows=${OLNAR_WINDOWS_BUILD_DIR:-build/windows}
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1" -DOLNAR_WERROR=ON -DOLNAR_TESTS=ON \
  -DOLNAR_LINUX_INDEXER="$root/build/release/src/olnar-indexer" \
  -DOLNAR_LINUX_BRELWICK_RUN="$(cd "$build" && pwd)/tools/olnar-brelwick/run/brelwick-run"
cmake --build "$windows" -j "$jobs"
scripts/wine.sh --prepare
ctest --test-dir "$windows" --output-on-failure -j "$jobs" --timeout 300
