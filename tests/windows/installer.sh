#!/usr/bin/env bash
# The installer under Wine, as an administrator would use it silently:
#   installer.sh corvanti-<version>-setup.exe PROGRAM_FOLDER
# /S installs the program folder's files into Program Files\Corvanti, a
# Start-menu shortcut and the Add/Remove Programs entry; the installed
# program starts and maps its window; /S on the uninstaller takes all of it
# away again. Run inside tests/windows/sandbox.sh.
set -euo pipefail
setup=$(realpath "$1")
folder=$(realpath "$2")
[ "${CORVANTI_WINE_SANDBOX:-}" = inside ] || { echo "installer.sh: run me inside sandbox.sh" >&2; exit 2; }

drive_c=$WINEPREFIX/drive_c
installed=$drive_c/Program\ Files/Corvanti
shortcut=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Corvanti.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvanti'
version=$(basename "$setup" | sed -E 's/^corvanti-(.*)-setup\.exe$/\1/')

fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

# A display of our own for the program's window.
exec 3< <(Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>&1 >/dev/null 2>&1)
xvfb_pid=$!
read -r -t 30 display <&3
export DISPLAY=:$display
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

wine "$setup" /S
wineserver -w

same_files() {
  local f rc=0
  while IFS= read -r f; do
    cmp -s "$folder/$f" "$installed/$f" || { echo "     differs or missing: $f"; rc=1; }
  done < <(cd "$folder" && find . -type f | sed 's|^\./||' | sort)
  return $rc
}
check "every file of the program folder installed as it is" same_files
check "uninstaller installed" test -f "$installed/uninstall.exe"
check "Start-menu shortcut Corvanti" test -f "$shortcut"
check "the shortcut starts corvanti.exe" grep -aqi 'corvanti\.exe' "$shortcut"
check "no menu entry made in the host's home" test ! -e "$HOME/.local/share/applications/wine/Programs/Corvanti.desktop"

entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r' || true)
value() { sed -nE "s/^ +$1 +REG_[A-Z_]+ +(.*)$/\1/p" <<<"$entry"; }
check "Add/Remove Programs: DisplayName Corvanti" test "$(value DisplayName)" = Corvanti
check "Add/Remove Programs: DisplayVersion $version" test "$(value DisplayVersion)" = "$version"
check "Add/Remove Programs: DisplayIcon the program" test "$(value DisplayIcon)" = 'C:\Program Files\Corvanti\corvanti.exe,0'
check "Add/Remove Programs: UninstallString the uninstaller" \
  test "$(value UninstallString)" = '"C:\Program Files\Corvanti\uninstall.exe"'
size=$(value EstimatedSize)
folder_kb=$(du -sk --apparent-size "$folder" | cut -f1)
estimated_ok() { [ -n "$size" ] && [ $((size)) -ge $((folder_kb / 2)) ] && [ $((size)) -le $((folder_kb * 2)) ]; }
check "Add/Remove Programs: EstimatedSize $((size)) KB for $folder_kb KB of files" estimated_ok

# The installed program, started as the shortcut starts it.
wine 'C:\Program Files\Corvanti\corvanti.exe' >/dev/null 2>&1 &
program=$!
window=
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --name 'Corvanti p/ Placa 19' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
check "the installed program maps its window" test -n "$window"
if [ -n "$window" ]; then
  xdotool mousemove --window "$window" 300 370 click 1
  xdotool key alt+F4
fi
ended=0
for _ in $(seq 1 150); do
  kill -0 "$program" 2>/dev/null || { ended=1; break; }
  sleep 0.2
done
[ "$ended" = 1 ] || kill "$program" 2>/dev/null || true
check "the installed program ends on Alt+F4" test "$ended" = 1
wait "$program" 2>/dev/null || true

# The uninstaller runs from a copy of itself and returns at once.
wine 'C:\Program Files\Corvanti\uninstall.exe' /S
wineserver -w
gone() { ! wine reg query "$key" >/dev/null 2>&1 && [ ! -e "$installed" ] && [ ! -e "$shortcut" ]; }
for _ in $(seq 1 60); do gone && break; sleep 0.5; done
check "uninstalled: no program folder" test ! -e "$installed"
check "uninstalled: no shortcut" test ! -e "$shortcut"
check "uninstalled: no Add/Remove Programs entry" bash -c "! wine reg query '$key' >/dev/null 2>&1"
exit $fail
