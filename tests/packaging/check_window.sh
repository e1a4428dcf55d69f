#!/usr/bin/env bash
# Starts the installed program on a virtual X display until its window maps,
# and checks that the window's class is the one its installed desktop entry
# names, so that a dock shows the running window under its menu entry.
#   check_window.sh ROOT [COMMAND...]
# ROOT holds the installed tree (usr/share/applications/...); COMMAND starts
# the program (default ROOT/usr/bin/corvanti; an emulator or a chroot can
# come first).
set -euo pipefail
root=$1
shift
[ $# -gt 0 ] || set -- "$root/usr/bin/corvanti"
id=example.corvanti.Corvanti
desktop=$root/usr/share/applications/$id.desktop
[ -f "$desktop" ] || { echo "no desktop entry at $desktop" >&2; exit 1; }

xvfb='' app=''
work=$(mktemp -d)
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  [ -z "$app" ] || wait "$app" 2>/dev/null || true
  [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Xvfb picks a free display and writes its number. It must not reset when
# its last client leaves: it would drop the clients still connecting, and
# the program may connect while a poll of xdotool below ends.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
# Several stages start servers at once, and one that loses a display number
# tries the next: up to a minute, over at once if it gave up.
for _ in $(seq 600); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

env QT_QPA_PLATFORM=xcb "$@" >"$work/app.log" 2>&1 &
app=$!
# Up to a minute for the window to map; over at once if the program ends.
window=
for _ in $(seq 600); do
  window=$(xdotool search --all --onlyvisible --pid "$app" --name '^Corvanti' 2>/dev/null | head -n 1) || true
  [ -z "$window" ] && kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  cat "$work/app.log" >&2
  kill -0 "$app" 2>/dev/null && echo "the program's window did not map" >&2 || echo "the program ended before its window mapped" >&2
  exit 1
fi

# WM_CLASS(STRING) = "instance", "class"
wm_class=$(xprop -id "$window" WM_CLASS)
class=$(sed -nE 's/^WM_CLASS\(STRING\) = "[^"]*", "([^"]*)"$/\1/p' <<<"$wm_class")
wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wanted" ] || wanted=$id
echo "window $window: $wm_class; $(basename "$desktop") expects class \"$wanted\""
[ -n "$class" ] && [ "$class" = "$wanted" ] || { echo "window class \"$class\" does not match \"$wanted\"" >&2; exit 1; }
