#!/usr/bin/env bash
# The Windows serial device suite (tests/tst_serialdevice_win.exe of a
# Windows build) under Wine, against boards on pseudo-terminals:
#   device_suite.sh BUILD_DIR MODEM_LINES_LIBRARY [SUITE ARGUMENTS...]
# Run inside tests/windows/sandbox.sh (Wine 10). tests/windows/board.py holds
# the boards' sides; Wine's COM ports are pointed at the device sides through
# HKLM\Software\Wine\Ports, and COM9 at a plain file (a device that is no
# serial port). The modem-line library (libcorvanti_modemlines.so of a Linux
# build, tests/support/modemlines.cpp) is preloaded into Wine, as Wine 10
# waits for serial events on a pseudo-terminal only when it answers
# TIOCMGET; it also records what the suite does to DTR and RTS, for the
# board to read.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: device_suite.sh BUILD_DIR MODEM_LINES_LIBRARY [SUITE ARGUMENTS...]" >&2; exit 2; }
[ "${CORVANTI_WINE_SANDBOX:-}" = inside ] || { echo "device_suite.sh: run me inside sandbox.sh" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
modem_lines=$(realpath "$2")
shift 2
suite=$build/tests/tst_serialdevice_win.exe
[ -f "$suite" ] || { echo "device_suite.sh: no $suite" >&2; exit 1; }

source "$here/wine-env.sh"
use_build_dlls "$build"

work=$build/device-suite
rm -rf "$work"
mkdir -p "$work/control"
modems=$work/modem-lines.log
: >"$modems"

# The ports and their boards; the suite expects these. COM12 shows that
# two-digit numbers open like one-digit ones.
python3 "$here/board.py" "$work/control" "$modems" \
  COM1=echo COM2=echo COM3=silent COM4=echo COM5=echo COM6=echo COM7=silent COM12=echo &
board=$!
stop_board() { kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true; }
trap stop_board EXIT
for _ in $(seq 100); do
  [ -f "$work/control/ports" ] && break
  kill -0 "$board" 2>/dev/null || { echo "device_suite.sh: the board did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$work/control/ports" ] || { echo "device_suite.sh: the board made no ports" >&2; exit 1; }
cat "$work/control/ports"

: >"$work/not-a-port"
while read -r port _ device; do
  wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$device" /f >/dev/null 2>&1
done <"$work/control/ports"
wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /d "$work/not-a-port" /f >/dev/null 2>&1
# Wine reads the ports as it starts.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true

result=$work/results.txt
rc=0
# A case that hangs ends the run, not the stage.
CORVANTI_BOARD_DIR=$(winpath "$work/control") \
CORVANTI_MODEM_RECORD=$modems \
LD_PRELOAD=$modem_lines \
  timeout 600 wine "$suite" -o "$(winpath "$result"),txt" "$@" >"$work/wine.log" 2>&1 || rc=$?

if [ ! -f "$result" ]; then
  echo "device_suite.sh: the suite left no results (exit $rc)"
  cat "$work/wine.log"
  exit 1
fi
cat "$result"
# Skipped cases here would mean the boards were not reached.
if grep -q '^SKIP' "$result"; then
  echo "device_suite.sh: cases were skipped"
  rc=1
fi
if [ "$rc" -ne 0 ]; then
  tail -n 30 "$work/wine.log"
  echo "device_suite.sh: FAILED (exit $rc)"
  exit 1
fi
echo "device_suite.sh: passed"
