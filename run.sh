#!/usr/bin/env bash
# Installs what building and running need, builds the two programs, and runs the
# demonstration on the bundled picture: in a window on a desktop, in the terminal elsewhere,
# and recorded to ziduriz.gif when neither is there.
# Arguments are passed on to the program (for example: ./run.sh --display none --frames 600
# --record demo.gif).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps run
cmake --preset run >/dev/null
cmake --build --preset run
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ ! -t 1 ]; then
  set -- --display none --frames 600 --record ziduriz.gif --force
  echo "No display server and no terminal: recording 600 frames to ziduriz.gif"
fi
exec build/run/bin/ziduriz "$@"
