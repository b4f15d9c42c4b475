#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan) and
# runs them, each for a fixed time, with a corpus kept between runs.
#
#   scripts/fuzz.sh                              every target, 60 seconds each
#   scripts/fuzz.sh json_parse_fuzz              one target
#   scripts/fuzz.sh -s 600 keymap_fuzz           ten minutes
#   scripts/fuzz.sh keymap_fuzz -- -max_len=64   extra arguments go to libFuzzer
#   scripts/fuzz.sh --build-only                 build, run nothing
#
# Corpora live in build/fuzz-clang/corpus/<target>/ and grow from run to run;
# the committed seeds in fuzz/seeds/<target>/ (if any) are read as a second
# corpus and never written. A crashing, leaking or hanging input is saved in
# build/fuzz-clang/artifacts/<target>/; replay it with
#   build/fuzz-clang/fuzz/<target> build/fuzz-clang/artifacts/<target>/crash-...
# Exits non-zero if a target failed. CI only builds the targets (see
# scripts/test.sh); running them is for developers.
#
# OLNAR_FUZZ_BUILD_DIR (default build/fuzz-clang) and OLNAR_FUZZ_BUILD_TYPE
# (default RelWithDebInfo) choose where and how the targets are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() {
  sed -n '2,16s/^# \{0,1\}//p' "$0"
  exit "${1:-0}"
}

seconds=${OLNAR_FUZZ_SECONDS:-60}
build_only=0
targets=()
extra=()
while (($#)); do
  case "$1" in
    -s|--seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --build-only) build_only=1; shift ;;
    -h|--help) usage 0 ;;
    --) shift; extra=("$@"); break ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; usage 2 >&2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "fuzz.sh: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

# clang 19 is the first Debian clang that compiles our C++23 against
# libstdc++ 12; libclang-rt-19-dev carries the libFuzzer and sanitizer
# runtimes. deps.sh installs only what is missing.
scripts/deps.sh clang-19 libclang-rt-19-dev cmake ninja-build

# Every fuzz/*_fuzz.cpp is a target (fuzz/CMakeLists.txt globs them).
mapfile -t all_targets < <(find fuzz -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
if ((${#targets[@]} == 0)); then
  targets=("${all_targets[@]}")
fi
# Compared in the shell: a list piped into `grep -q` would kill its writer
# with SIGPIPE at the first match, which pipefail reports as a failure.
is_target() {
  local known
  for known in "${all_targets[@]}"; do
    if [ "$known" = "$1" ]; then return 0; fi
  done
  return 1
}
for t in "${targets[@]}"; do
  if ! is_target "$t"; then
    echo "fuzz.sh: no fuzz target '$t'; known: ${all_targets[*]}" >&2
    exit 2
  fi
done

build=${OLNAR_FUZZ_BUILD_DIR:-build/fuzz-clang}
# -fsanitize=fuzzer-no-link puts coverage counters into the libraries as
# well, not only into the target files: without them libFuzzer cannot tell
# which inputs reach new code in the decoders.
# libstdc++ 12's std::stable_sort calls its own deprecated
# get_temporary_buffer, and clang 19 reports that inside the library as a
# deprecation in our code; g++ builds still see every deprecation of ours.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE="${OLNAR_FUZZ_BUILD_TYPE-RelWithDebInfo}" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -Wno-deprecated-declarations" \
  -DOLNAR_FUZZ=ON -DOLNAR_SANITIZE=ON -DOLNAR_WERROR=ON \
  -DOLNAR_TESTS=OFF -DOLNAR_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
((build_only)) && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  dirs=("$corpus")
  if [ -d "fuzz/seeds/$t" ]; then dirs+=("fuzz/seeds/$t"); fi
  echo "== $t: ${seconds}s, corpus $corpus"
  # A single input that runs for more than 10 s counts as a hang.
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${extra[@]}" "${dirs[@]}" \
      >"$build/$t.log" 2>&1; then
    echo "   ok: $(ls "$corpus" | wc -l) inputs in corpus; $(grep -m1 'stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs"
  else
    failed+=("$t")
    echo "   FAILED; log $build/$t.log, inputs in $artifacts/:"
    ls "$artifacts" | sed 's/^/     /'
    grep -m3 -E 'ERROR: |runtime error:|SUMMARY:' "$build/$t.log" | sed 's/^/     /' || true
  fi
done

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all ${#targets[@]} targets ran ${seconds}s without a failure"
