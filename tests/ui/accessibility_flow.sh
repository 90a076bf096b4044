#!/usr/bin/env bash
# Runs accessibility_flow.py on the real program under a virtual X display and a private session
# bus (the accessibility bus is started from it on demand). Exits 77 (skipped) when Xvfb, the
# session bus, the accessibility bus or Python's accessibility bindings are missing.
# Usage: accessibility_flow.sh PROGRAM STRUCTURE_FILE
set -euo pipefail
here=${0%/*}
python=/usr/bin/python3
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi-bus-launcher missing"; exit 77; }
"$python" -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi missing"; exit 77; }
# The bus inside the display, so the accessibility registry (which injects keys) reaches it.
# A fresh display, bus and program once more when the first attempt fails: on a loaded machine
# the accessibility bus now and then misses an event of a starting program, and the flow waits
# for it in vain; a fault of the program fails both attempts.
for attempt in 1 2; do
  status=0
  timeout 300 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
    "$python" "$here/accessibility_flow.py" "$1" "$2" || status=$?
  [ "$status" -eq 0 ] && exit 0
  echo "attempt $attempt failed with status $status"
done
exit "$status"
