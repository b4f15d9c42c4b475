#!/usr/bin/env bash
# Build benchmark: generates song libraries of several sizes and reports the
# build's wall time, peak memory and index sizes next to the floor measured
# in the same run (a plain listing of the tree plus one open/read/close per
# song).
#
#   bench/build_bench.sh [BUILD_DIR] [SIZES...]     default: build/release 10000 100000 300000
#
# BUILD_DIR must hold a Release build of olnar-indexer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(10000 100000 300000); fi
bin="$build/src/olnar-indexer"
[ -x "$bin" ] || { echo "no olnar-indexer in $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing: run scripts/deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++17 -o "$work/build_floor" "$root/bench/build_floor.cpp"

# Seconds and peak KiB of one command, best of three by wall time.
measure() {
  local best_s="" best_kb=""
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null
    read -r s kb < "$work/time"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}

printf '%-8s %9s %9s %7s %10s %10s %12s %10s %10s\n' songs files floor_s build_s ratio peak_MiB tracks.tsv postings keys.fst
for n in "${sizes[@]}"; do
  lib="$work/lib$n"
  /usr/bin/python3 "$root/bench/gen_library.py" "$lib" "$n"
  files=$(find "$lib" -type f | wc -l)
  # Warm the cache once so both sides read from memory.
  "$work/build_floor" "$lib" > /dev/null
  read -r floor_s _ < <(measure "$work/build_floor" "$lib")
  read -r build_s build_kb < <(measure "$bin" build --media-root "$lib" --out "$work/idx$n")
  ratio=$(awk "BEGIN{printf \"%.2f\", ($floor_s > 0 ? $build_s / $floor_s : 0)}")
  size() { stat -c %s "$work/idx$n/$1"; }
  printf '%-8s %9s %9s %7s %10s %10.1f %12s %10s %10s\n' "$n" "$files" "$floor_s" "$build_s" "$ratio" \
    "$(awk "BEGIN{print $build_kb / 1024}")" "$(size tracks.tsv)" "$(size postings.tsv)" "$(size keys.fst)"
  rm -rf "$lib" "$work/idx$n"
done
