#!/usr/bin/env bash
# Windows: the MinGW-w64 cross build against Qt 6.8.2, its zip and installer,
# and their tests under Wine 10 (64-bit) on virtual displays:
#   windows.sh
#   - which Qt for MinGW scripts/qt-mingw.sh gives (tests/windows/qt_mingw.sh:
#     ../shared's when sound, else the cached build, else a build);
#   - the version record and icon images read back from corvanti.exe;
#   - the program folder, stripped, import-checked, and the zip;
#   - every portable suite under Wine, and the Windows serial device suite;
#   - end to end: the real corvanti.exe driven by xdotool against boards on
#     pseudo-terminals, compared with the Linux program given the same clicks
#     and keys;
#   - corvanti-send.exe on COM1 and COM2 (pseudo-terminals): sequences from
#     the command line and from standard input, the boards' replies printed,
#     the bytes checked at the boards, DTR and RTS never raised; the exit
#     status of a missing port (tests/windows/send.py);
#   - Ctrl-C typed at corvanti-send.exe during a pause of its sequence: it
#     ends after the command it wrote, exit status 130
#     (tests/windows/send_ctrlc.py);
#   - the installer: refused on Windows 7 and 8.1 (exit code 1150, nothing
#     installed), then on Windows 10 silent install, the installed program,
#     silent uninstall;
#   - reproducible: the program, the zip and the installer built a second
#     time from scratch in another folder (build-windows-again/), later, in
#     another time zone and umask, byte for byte the same;
#   - last, on this machine: the program folder made by the command the
#     docs give for Debian 12 (tests/windows/install_command.sh).
# The rest runs in the cached Debian 13 system (scripts/debian13.sh, list
# scripts/packages/debian13-windows.txt): Qt 6.8.2 for MinGW needs Debian
# 13's Qt host tools and MinGW GCC 14. Its Wine, 10, is the one used: one
# system for all of it. Debian 12's Wine 8 would serve as well; with the
# modem-line library it delivers received bytes to our serial layer too
# (only Qt Serial Port's waits never completed there). The Linux program
# for the comparison and the modem-line library preloaded into Wine are
# built there too (build-windows-linuxref/). Every Wine process runs in a
# private mount namespace with the machine's serial devices blanked
# (tests/windows/sandbox.sh); COM ports lead to pseudo-terminals only.
set -euo pipefail
cd "$(dirname "$0")/../.."
case " ${CORVANTI_DEBIAN13:-} " in
  "  ")
    # All but the last check runs inside the Debian 13 system. That one is
    # the command docs/windows.md gives a Debian 12 user for the program
    # folder, which enters the system itself: run from out here.
    # Qt for MinGW first, as it may have to be built (scripts/qt-mingw.sh:
    # ../shared's when it is there and sound, else the cached build, else
    # built now, about TIME); the Debian 13 system is made meanwhile.
    started=$(date +%s)
    bash scripts/debian13.sh prepare windows &
    system=$!
    if [ -z "${CORVANTI_QT_MINGW:-}${CORVANTI_QT_MINGW_ARCHIVE:-}" ]; then
      CORVANTI_QT_MINGW_ARCHIVE=$(bash scripts/qt-mingw.sh) ||
        { wait "$system" || true; echo "[windows] no Qt for MinGW"; exit 1; }
      export CORVANTI_QT_MINGW_ARCHIVE
      echo "[windows +$(( $(date +%s) - started ))s] Qt for MinGW: $CORVANTI_QT_MINGW_ARCHIVE"
    fi
    wait "$system" || { echo "[windows] the Debian 13 system could not be made"; exit 1; }
    rc=0
    bash scripts/debian13.sh run windows -- bash scripts/stages/windows.sh "$@" || rc=$?
    if [ -d build-windows/packages ]; then
      verdict=passed
      tests/windows/install_command.sh >build-windows/install-command.log 2>&1 || { verdict=FAILED; rc=1; }
      echo "[windows] ---- install-command (outside the Debian 13 system): $verdict"
      cat build-windows/install-command.log
    fi
    exit $rc ;;
  *" windows "*) ;;
  *) echo "windows.sh: the Debian 13 system $CORVANTI_DEBIAN13 lacks the windows list" >&2; exit 2 ;;
esac
root=$PWD
jobs=$(nproc)
started=$(date +%s)
say() { echo "[windows +$(( $(date +%s) - started ))s] $*"; }
say "in Debian $(cat /etc/debian_version) ($CORVANTI_DEBIAN13), $(wine --version 2>/dev/null)"

step_logs=build-windows
source scripts/lib/steps.sh

made_by=$(cat /etc/debian_version
          dpkg-query -W -f='${Package} ${Version}\n' cmake g++ qt6-base-dev qt6-base-dev-tools \
            g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis)
for build in build-windows build-windows-linuxref; do
  made_afresh "$build" "$made_by"
done

# The Linux program builds beside the cross build; it is small.
say "cross build (build-windows) and the Linux program for the comparison (build-windows-linuxref)"
(
  cmake -S . -B build-windows-linuxref -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANTI_BUILD_BENCH=OFF -DCORVANTI_HARDENING=OFF >/dev/null
  cmake --build build-windows-linuxref --parallel "$jobs" --target corvanti_pty_launcher corvanti_modemlines
) >build-windows/linuxref-build.log 2>&1 &
linuxref=$!
cmake --preset windows >/dev/null
cmake --build --preset windows --parallel "$jobs"
cmake --build build-windows --target windows_packages
if ! wait "$linuxref"; then
  cat build-windows/linuxref-build.log
  say "the Linux program did not build"
  exit 1
fi

# The program and its packages once more, from scratch in a folder of
# their own, with no setting of the user's: the same bytes as build-windows'.
# Only the program is built, at low priority beside the Wine steps. It
# unpacks Qt into its own folder, as any build does: ld orders the import
# table by the paths of the import libraries, so a Qt given by another path
# (build-windows' own, say) gives other bytes. Another time zone (POSIX form:
# no zone data needed) and umask than the first build's.
reproducible() {
  local again=build-windows-again
  local files=(corvanti.exe packages/corvanti-1.0.0.0-win64/corvanti.exe
               send/corvanti-send.exe packages/corvanti-1.0.0.0-win64/corvanti-send.exe
               corvanti-1.0.0.0-win64.zip corvanti-1.0.0.0-setup.exe)
  rm -rf "$again"
  mkdir -p "$again"
  local begun=$(date +%s)
  echo "second build in $again, $(date -u '+%H:%M:%S UTC'), TZ=BRT3, umask 027"
  if ! (
    umask 027
    export TZ=BRT3
    nice -n 19 cmake --preset windows -B "$again" -DBUILD_TESTING=OFF &&
      nice -n 19 cmake --build "$again" --parallel "$jobs" --target corvanti corvanti-send &&
      nice -n 19 cmake --build "$again" --target windows_packages
  ) >"$again/build.log" 2>&1; then
    cat "$again/build.log"
    echo "FAIL the second build"
    return 1
  fi
  echo "built in $(( $(date +%s) - begun )) s"
  local file rc=0
  for file in "${files[@]}"; do
    if cmp -s "build-windows/$file" "$again/$file"; then
      echo "ok   $file: the same bytes"
      continue
    fi
    rc=1
    echo "FAIL $file differs: $(cmp -l "build-windows/$file" "$again/$file" 2>&1 | wc -l) bytes; the first ones (offset, octal):"
    cmp -l "build-windows/$file" "$again/$file" 2>&1 | head -8 || true
    case $file in
      *.exe) # the header, then the order of the imported DLLs
             headers() { local p; p=$(x86_64-w64-mingw32-objdump -p "$1" | grep -v 'file format'); head -40 <<<"$p"; grep 'DLL Name' <<<"$p"; }
             diff <(headers "build-windows/$file") <(headers "$again/$file") || true ;;
      *.zip) diff <(unzip -Z -v "build-windows/$file" | grep -v '^Archive:') \
                  <(unzip -Z -v "$again/$file" | grep -v '^Archive:') | head -40 || true ;;
    esac
  done
  return $rc
}

sandbox=tests/windows/sandbox.sh
wine_dir=build-windows/wine
step qt-mingw bash tests/windows/qt_mingw.sh
step resources python3 tests/packaging/check_windows_exe.py build-windows/corvanti.exe packaging/icons/corvanti.ico
step packages tests/windows/check_packages.sh build-windows
step suites "$sandbox" "$wine_dir/suites" tests/windows/run_suites.sh build-windows
step design-font "$sandbox" "$wine_dir/fonts" tests/windows/run_suites.sh build-windows --wine-fonts
step device-suite "$sandbox" "$wine_dir/device" bash tests/windows/device_suite.sh build-windows \
  "$root/build-windows-linuxref/tests/support/libcorvanti_modemlines.so"
step end-to-end "$sandbox" "$wine_dir/e2e" python3 tests/windows/e2e.py \
  --windows "$root/build-windows/packages/corvanti-1.0.0.0-win64/corvanti.exe" \
  --linux "$root/build-windows-linuxref/tests/support/corvanti_pty_launcher" \
  --modem-lines "$root/build-windows-linuxref/tests/support/libcorvanti_modemlines.so"
step send "$sandbox" "$wine_dir/send" python3 tests/windows/send.py \
  --program "$root/build-windows/packages/corvanti-1.0.0.0-win64/corvanti-send.exe" \
  --modem-lines "$root/build-windows-linuxref/tests/support/libcorvanti_modemlines.so"
step send-ctrl-c "$sandbox" "$wine_dir/send-ctrl-c" python3 tests/windows/send_ctrlc.py \
  --program "$root/build-windows/packages/corvanti-1.0.0.0-win64/corvanti-send.exe" \
  --modem-lines "$root/build-windows-linuxref/tests/support/libcorvanti_modemlines.so"
step installer "$sandbox" "$wine_dir/installer" tests/windows/installer.sh \
  build-windows/corvanti-1.0.0.0-setup.exe build-windows/packages/corvanti-1.0.0.0-win64
step reproducible reproducible

fail=0
finish || fail=1

# Nothing of Wine may outlive the stage: no process with one of our prefixes.
left=()
for environ in /proc/[0-9]*/environ; do
  if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep "^WINEPREFIX=$root/build-windows/wine/" >/dev/null; then
    pid=${environ#/proc/}; pid=${pid%/environ}
    left+=("$pid $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)")
  fi
done
if [ ${#left[@]} -gt 0 ]; then
  say "Wine processes left running:"
  printf '  %s\n' "${left[@]}"
  fail=1
fi
say "done"
exit $fail
