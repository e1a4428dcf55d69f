#!/usr/bin/env bash
# Starts the console on a virtual X display at 96 dpi and saves a picture of
# its window (default docs/window.png). Builds first if needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANTI_BUILD_DIR:-$root/build}
out=${1:-$root/docs/window.png}
display=${CORVANTI_DISPLAY:-:97}

[ -x "$build/corvanti" ] || "$root/scripts/build.sh"

# -noreset: a server that resets as the probe below leaves would drop the
# console if it were connecting just then.
Xvfb "$display" -screen 0 1600x1200x24 -dpi 96 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$build/corvanti" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Corvanti p/' | head -n 1)
sleep 0.5
import -window "$window" "$out"
echo "saved $out"
