#!/usr/bin/env bash
# Times `olnar-indexer search` on generated libraries of 10k, 100k and 300k
# songs, beside `fzf --filter` over the same song list.
#
#   bench/search_bench.sh [build-dir] [sizes...]
#
# build-dir holds a Release build (default build/bench):
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLNAR_TESTS=OFF
#   cmake --build build/bench --target olnar-indexer
# Per size it prints loadMs and searchMs as the search report gives them (the
# mean of several runs) and the whole-process wall time that hyperfine
# measures, for a typo query and an exact query.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 300000)
indexer=$build/src/olnar-indexer
[ -x "$indexer" ] || { echo "no indexer at $indexer" >&2; exit 1; }
for tool in hyperfine fzf python3; do
  command -v "$tool" >/dev/null || { echo "$tool is required" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/olnar-search-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

typo_query="lonely nigt"
exact_query="venue standard 4242"
runs=10

# The build benchmark's library generator; the list fzf reads holds the same
# songs as paths, which is what a person would pipe into it.
generate() {
  local dir=$1 count=$2
  /usr/bin/python3 "$here/bench/gen_library.py" "$dir" "$count"
  (cd "$dir" && find . -type f ! -name '*.cdg' ! -name '*.jpg' ! -name '*.txt') >"$dir/../songs.txt"
}

# Mean of a report member over $runs searches.
mean_member() {
  local index=$1 query=$2 member=$3
  for _ in $(seq "$runs"); do
    "$indexer" search --index "$index" --query "$query" --distance 2 |
      sed -n "s/^  \"$member\": \([0-9.]*\),\$/\1/p"
  done | awk '{ s += $1 } END { printf "%.3f", s / NR }'
}

wall_ms() {  # hyperfine's mean in ms for one command
  local json=$work/hf.json
  hyperfine --style none --warmup 3 --runs "$runs" --export-json "$json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["mean"] * 1000))' "$json"
}

printf '%-8s %-6s %8s %9s %12s %12s %8s\n' songs query loadMs searchMs matches "search wall" "fzf wall"
for n in "${sizes[@]}"; do
  lib=$work/$n/lib index=$work/$n/index
  mkdir -p "$lib"
  generate "$lib" "$n"
  "$indexer" build --media-root "$lib" --out "$index" >/dev/null
  for kind in typo exact; do
    if [ "$kind" = typo ]; then q=$typo_query; else q=$exact_query; fi
    load=$(mean_member "$index" "$q" loadMs)
    search=$(mean_member "$index" "$q" searchMs)
    matches=$("$indexer" search --index "$index" --query "$q" --distance 2 |
      sed -n 's/^  "matches": \([0-9]*\),$/\1/p')
    wall=$(wall_ms "'$indexer' search --index '$index' --query '$q' --distance 2")
    fzf_wall=$(wall_ms "fzf --filter '$q' < '$work/$n/songs.txt'")
    printf '%-8s %-6s %8s %9s %12s %10sms %6sms\n' "$n" "$kind" "$load" "$search" "$matches" "$wall" "$fzf_wall"
  done
  rm -rf "${work:?}/$n"
done
