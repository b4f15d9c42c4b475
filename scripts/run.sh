#!/usr/bin/env bash
# Builds the program if needed and runs it with the given arguments.
# With no arguments it indexes the bundled sample library and searches it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

if [ ! -x "$build/src/olnar-indexer" ] || [ -n "$(find "$root/src" "$root/platform" "$root/gcf" "$root/tools" -newer "$build/src/olnar-indexer" -type f -print -quit 2>/dev/null)" ]; then
  "$root/scripts/deps.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLNAR_TESTS=OFF \
    -DOLNAR_WERROR="${OLNAR_WERROR:-OFF}" >&2
  cmake --build "$build" --target olnar-indexer >&2
fi
bin="$build/src/olnar-indexer"

if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "\$ olnar-indexer build --media-root samples/library --out $out/index" >&2
"$bin" build --media-root "$root/samples/library" --out "$out/index"
echo "\$ olnar-indexer search --index $out/index --query 'bon jovi livin' --distance 1" >&2
"$bin" search --index "$out/index" --query "bon jovi livin" --distance 1 || true
