#!/usr/bin/env bash
# A crashed Windows program must end with a failing status under Wine (the
# way scripts/wine.sh runs every test), whatever Wine's debugger would answer.
#   crash_is_failure.sh WINE CRASH_PROBE_EXE
set -uo pipefail
out=$("$1" "$2" 2>/dev/null)
status=$?
out=${out//$'\r'/}
if [ "$out" != "crash_probe: started" ]; then
  echo "the output is not the probe's one line (a debugger's dump?): status $status, output: $out" >&2
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "a crashed program ended with status 0" >&2
  exit 1
fi
echo "crashed program ended with status $status"
