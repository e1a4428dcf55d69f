#!/usr/bin/env bash
# The installer under Wine, as an administrator would use it silently:
#   installer.sh corvanti-<version>-setup.exe PROGRAM_FOLDER
# On a Windows older than 10 1809 (the prefix set to report Windows 7, then
# 8.1) it refuses with exit code 1150 and leaves nothing, silently with /S,
# and else after a box in the language of the user's (English, Brazilian
# Portuguese). Then, the prefix reporting Windows 10: /S installs the program folder's files into Program Files\Corvanti, a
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

# The Windows the prefix reports: win7, win81, win10... (HKCU\Software\Wine,
# Version), and that Windows' version as a program reads it.
set_windows() {
  wine reg add 'HKCU\Software\Wine' /v Version /d "$1" /f >/dev/null 2>&1
  wineserver -w
  reported=$(wine cmd /c ver 2>/dev/null | tr -d '\r' | sed -nE 's/.* ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p')
  echo "     the prefix set to $1: Windows $reported"
}
# Runs the installer with ARGS and gives its exit code as Windows has it
# (wine's own exit status keeps its low 8 bits alone: 1150 would read 126).
setup_windows=$(winepath -w "$setup" 2>/dev/null)
run_setup() {
  wine cmd /v:on /c "start /wait \"\" \"$setup_windows\" $* & echo code=!errorlevel!" 2>/dev/null |
    tr -d '\r' | sed -n 's/^code=//p'
  wineserver -w
}
nothing_installed() {
  [ ! -e "$installed" ] && [ ! -e "$shortcut" ] && ! wine reg query "$key" >/dev/null 2>&1
}

# Too old a Windows: silently, and with the box in each language. The box is
# found by the installer's caption in that language and closed with Return
# (held: a box under Wine drops a Return that comes and goes at once). Wine
# takes the language from LC_ALL, whether that locale is installed or not.
for windows in win7 win81; do
  set_windows "$windows"
  check "$windows, /S: refused, exit code 1150" test "$(run_setup /S)" = 1150
  check "$windows, /S: nothing installed" nothing_installed
done
set_windows win7
for case in "C.UTF-8:Corvanti $version Setup" "pt_BR.UTF-8:Instalação do Corvanti $version"; do
  locale=${case%%:*} caption=${case#*:}
  code_file=$(mktemp)
  { LC_ALL=$locale run_setup >"$code_file"; } 2>/dev/null &
  runner=$!
  box= shown=
  for _ in $(seq 1 150); do
    box=$(xdotool search --onlyvisible --name "Corvanti" 2>/dev/null | head -n1 || true)
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -z "$box" ] || shown=$(xdotool getwindowname "$box" 2>/dev/null || true)
  check "win7, LC_ALL=$locale: a box \"$caption\" (shown: \"$shown\")" test "$shown" = "$caption"
  if [ -n "$box" ]; then
    sleep 0.5
    for _ in 1 2 3; do
      xdotool windowfocus --sync "$box" keydown Return sleep 0.15 keyup Return 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$runner" 2>/dev/null || break 2; sleep 0.2; done
    done
  fi
  # A box left open would hold up the rest.
  kill -0 "$runner" 2>/dev/null && wineserver -k
  wait "$runner" 2>/dev/null || true
  check "win7, LC_ALL=$locale: refused once the box is closed, exit code 1150" test "$(cat "$code_file")" = 1150
  rm -f "$code_file"
  check "win7, LC_ALL=$locale: nothing installed" nothing_installed
done

# Windows 10, as Wine reports it for win10: a build from 1809 (17763) on.
set_windows win10
new_enough() { [[ $reported =~ ^10\.0\.([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -ge 17763 ]; }
check "win10: this Wine reports Windows 10 1809 or later ($reported)" new_enough
check "win10, /S: installed, exit code 0" test "$(run_setup /S)" = 0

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
