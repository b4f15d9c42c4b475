#!/usr/bin/env bash
# Whole-command benchmark of `data encode`, `data decode` and `data stats`
# on generated documents of 1, 16 and 60 MiB in four shapes, beside
# RapidJSON parsing and writing the same JSON in the same run.
#
#   bench/data_bench.sh [BUILD_DIR]     (a Release build with OLNAR_BENCH=ON)
#
# Prints one line per document and command: wall seconds, peak resident
# memory in MiB, and the ratios to RapidJSON (time) and to the input (memory).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/bench}"
bin="${OLNAR_INDEXER:-$build/src/olnar-indexer}"
ref="${OLNAR_RAPIDJSON:-$build/bench/data_rapidjson}"
sizes="${OLNAR_DATA_SIZES:-1 16 60}"
shapes="${OLNAR_DATA_SHAPES:-table keyed deep strings}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# wall seconds, peak KiB and exit code of one command, output discarded
measure() {
  local code=0
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || code=$?
  echo "$(tail -n 1 "$work/time") $code"
}

printf "%-8s %4s %-7s %8s %8s %9s %9s\n" shape MiB command wall_s peak_MiB x_rapid x_input
for shape in $shapes; do
  for mib in $sizes; do
    json="$work/$shape-$mib.json"
    python3 "$here/data_gen.py" "$shape" "$mib" "$json"
    in_mib=$(awk -v b="$(stat -c %s "$json")" 'BEGIN{printf "%.2f", b/1048576}')
    read -r rj_s rj_k _ < <(measure "$ref" "$json")
    printf "%-8s %4s %-7s %8s %8.1f %9s %9.2f\n" "$shape" "$mib" rapidjson "$rj_s" "$(echo "$rj_k/1024" | bc -l)" 1.00 "$(echo "$rj_k/1024/$in_mib" | bc -l)"
    gcf="$work/$shape-$mib.gcf"
    "$bin" data encode "$json" >"$gcf" 2>/dev/null || : >"$gcf"
    for cmd in encode decode stats; do
      input="$json"
      [ "$cmd" = decode ] && input="$gcf"
      if [ "$cmd" = decode ] && [ ! -s "$gcf" ]; then
        printf "%-8s %4s %-7s   (no GCF text to decode)\n" "$shape" "$mib" "$cmd"
        continue
      fi
      read -r s k code < <(measure "$bin" data "$cmd" "$input")
      ratio=$(echo "$s/($rj_s+0.001)" | bc -l)
      note=""
      [ "$code" != 0 ] && note="  exit $code: $(head -c 120 "$work/err")"
      printf "%-8s %4s %-7s %8s %8.1f %9.2f %9.2f%s\n" "$shape" "$mib" "$cmd" "$s" "$(echo "$k/1024" | bc -l)" "$ratio" "$(echo "$k/1024/$in_mib" | bc -l)" "$note"
    done
  done
done
