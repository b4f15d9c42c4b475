#!/usr/bin/env bash
# Runs a Windows program under Wine, e.g.
#   scripts/wine.sh build/windows/src/olnar-indexer.exe build --media-root 'Z:\music' --out idx
# (Wine's drive Z: is the Linux root, so Z:\tmp\x is /tmp/x.) The build uses it
# to run the Windows tests. The Wine prefix, build/wineprefix unless
# WINEPREFIX names another, is made on first use (about 30 s), and its server
# is kept running, so later starts take a fraction of a second.
# `scripts/wine.sh --prepare` only makes the prefix and starts the server and
# the prefix's services; do it once before running programs in parallel.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's wine64 package keeps its program off PATH.
# (Searched in a here-string: `grep -m1` ends at its match, and a writer
# piped into it could die of SIGPIPE.)
wine=$(grep -m1 '/wine64$' <<<"$(dpkg -L wine64 2>/dev/null)" || true)
if [ -z "$wine" ]; then
  echo "wine.sh: the wine64 package is not installed (scripts/deps.sh installs it)" >&2
  exit 127
fi
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No debugger for a crashed program: Wine's would print its dump to standard
# output and end the program with status 0, so a caller would see success.
# Without it the program ends with its exception code (5 for an access
# violation), as it would on Windows with no debugger registered.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Two first runs at once would both make the prefix: one makes it, the
  # other waits.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then "$wine" wineboot -i >/dev/null 2>&1; fi
  ) 9>"$WINEPREFIX.lock"
fi
"$(dirname "$wine")/wineserver" -p >/dev/null 2>&1 || true
if [ "${1:-}" = --prepare ]; then
  # The prefix's own services start with the first program and outlive it;
  # started here, they do not hold on to the output of a test's program.
  "$wine" wineboot >/dev/null 2>&1 </dev/null
  exit 0
fi
# Wine's server and the prefix's services keep a copy of the output handles
# of the program that started them, and may outlive it: a caller reading a
# pipe to its end would wait for them. The program writes to files of ours
# instead, handed on once it has ended.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
"$wine" "$@" >"$out/stdout" 2>"$out/stderr" || status=$?
cat "$out/stdout"
cat "$out/stderr" >&2
exit "$status"
