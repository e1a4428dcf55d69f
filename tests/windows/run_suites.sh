#!/usr/bin/env bash
# Every portable QtTest suite of a Windows build, under Wine on a virtual
# display, with Qt's windows platform:
#   run_suites.sh BUILD_DIR [--wine-fonts]
# Suites that need the pseudo-terminal board are not built for Windows; all
# the others (tests/tst_*.exe) run, side by side, and the layout suite again
# at 1.5 and 2 times the pixel density (on a screen large enough for the
# resized window at 2). Run inside tests/windows/sandbox.sh.
#
# Wine 10 takes its own fonts (fonts-wine) from /usr/share/wine/fonts. They
# are hidden here, so that the window gets Liberation Sans, as on Linux:
# Wine's MS Sans Serif lacks the design's 8-point size, so the layout tests
# hold with Windows' one only. With --wine-fonts Wine keeps them, as Windows
# has its fonts, and only the window's start-up test runs: it checks that
# "MS Sans Serif" is then the window's font.
set -euo pipefail
build=$(realpath "$1")
wine_fonts=${2:-}
[ "${CORVANTI_WINE_SANDBOX:-}" = inside ] || { echo "run_suites.sh: run me inside sandbox.sh" >&2; exit 2; }

source "$(dirname "$0")/wine-env.sh"
use_build_dlls "$build"

# Within the sandbox's own mount namespace, before Wine first starts.
wine_font_dir=/usr/share/wine/fonts
if [ "$wine_fonts" != --wine-fonts ] && [ -d "$wine_font_dir" ]; then
  no_fonts=$(mktemp -d)
  mount --bind "$no_fonts" "$wine_font_dir"
fi

exec 3< <(Xvfb -displayfd 4 -screen 0 2400x1800x24 -nolisten tcp -noreset 4>&1 >/dev/null 2>&1)
xvfb_pid=$!
read -r -t 30 display <&3
export DISPLAY=:$display
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT

# There is no window manager on the display, and Wine waits up to 2 s for one
# whenever a managed window hides: every test's window would cost that.
# Windows left to Wine itself need no such wait; Qt sees no difference.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

out=$build/wine-results${wine_fonts:+-with-fonts}
rm -rf "$out"
mkdir -p "$out"
shopt -s nullglob
suites=()
for exe in "$build"/tests/tst_*.exe; do
  # The serial device suite needs its boards: tests/windows/device_suite.sh.
  [ "$(basename "$exe")" = tst_serialdevice_win.exe ] || suites+=("$exe")
done
[ ${#suites[@]} -gt 0 ] || { echo "run_suites.sh: no suites in $build/tests" >&2; exit 1; }

declare -A pid
start() { # name, environment (VAR=value or -), exe, arguments...
  local name=$1 setting=$2 exe=$3
  shift 3
  local result
  result=$(winpath "$out")\\$name.txt
  (
    [ "$setting" = - ] || export "${setting?}"
    exec wine "$exe" "$@" -o "$result,txt" >"$out/$name.wine.log" 2>&1
  ) &
  pid[$name]=$!
}
if [ "$wine_fonts" = --wine-fonts ]; then
  # Wine's font trace tells whether it took its MS Sans Serif at all;
  # without it the test would check the stand-in font and prove nothing.
  start tst_layout_wine_fonts WINEDEBUG=+font "$build/tests/tst_layout.exe" windowAtStart
  suites=()
fi
for exe in "${suites[@]}"; do
  start "$(basename "$exe" .exe)" - "$exe"
done
if [ ${#suites[@]} -gt 0 ] && [ -f "$build/tests/tst_layout.exe" ]; then
  # Wine hands a program the QT_* variables only under the names WINEQT_*.
  for factor in 1.5 2; do
    start "tst_layout_scale_$factor" "WINEQT_SCALE_FACTOR=$factor" "$build/tests/tst_layout.exe" \
      windowAtStart controls relayBoxesAtStart textsFitTheirControls scaledToTheScreen resizingGivesTheLogTheRest
  done
fi

failed=()
for name in $(printf '%s\n' "${!pid[@]}" | sort); do
  rc=0
  wait "${pid[$name]}" || rc=$?
  echo "==== $name (exit $rc)"
  if [ -f "$out/$name.txt" ]; then
    # Wine lacks EnableNonClientDpiScaling; Qt says so for every window.
    grep -vE '^PASS   :|EnableNonClientDpiScaling\(\) failed' "$out/$name.txt" || true
  else
    echo "(no results)"
    cat "$out/$name.wine.log"
  fi
  [ "$rc" -eq 0 ] && [ -f "$out/$name.txt" ] || failed+=("$name")
done
if [ "$wine_fonts" = --wine-fonts ]; then
  if grep -q 'Loading font file ".*/sserife\.fon"' "$out/tst_layout_wine_fonts.wine.log"; then
    echo "Wine took its MS Sans Serif (sserife.fon)"
  else
    echo "Wine did not take its MS Sans Serif: the start-up test checked the stand-in font"
    failed+=(tst_layout_wine_fonts)
  fi
  rm -f "$out/tst_layout_wine_fonts.wine.log" # the trace is long
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed under Wine: ${failed[*]}"
  exit 1
fi
echo "all ${#pid[@]} runs passed under Wine"
