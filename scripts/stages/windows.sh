#!/usr/bin/env bash
# Windows: the MinGW-w64 cross build, its zip and installer, and their tests
# under Wine (64-bit, Debian's wine64) on virtual displays:
#   - the version record and icon images read back from corvanti.exe;
#   - the program folder, stripped, import-checked, and the zip;
#   - every portable suite under Wine;
#   - end to end: the real corvanti.exe driven by xdotool, compared with the
#     Linux program given the same clicks and keys;
#   - the installer: silent install, the installed program, silent uninstall.
# Every Wine process runs in a private mount namespace with the machine's
# serial devices blanked (tests/windows/sandbox.sh); COM ports lead to
# pseudo-terminals only.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
started=$(date +%s)
say() { echo "[windows +$(( $(date +%s) - started ))s] $*"; }

say "cross build (build-windows)"
cmake --preset windows >/dev/null
cmake --build --preset windows --parallel "$jobs"
cmake --build build-windows --target windows_packages

say "Linux program for the comparison (build-windows-linuxref)"
cmake -S . -B build-windows-linuxref -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVANTI_BUILD_BENCH=OFF >/dev/null
cmake --build build-windows-linuxref --parallel "$jobs" --target corvanti_pty_launcher

fail=0
step() { # name, command...: runs in the background, output to its own log
  local name=$1; shift
  ( "$@" ) >"build-windows/$name.log" 2>&1 &
  steps+=("$name:$!")
}
steps=()
sandbox=tests/windows/sandbox.sh
wine_dir=build-windows/wine
step resources python3 tests/packaging/check_windows_exe.py build-windows/corvanti.exe packaging/icons/corvanti.ico
step packages tests/windows/check_packages.sh build-windows
step suites "$sandbox" "$wine_dir/suites" tests/windows/run_suites.sh build-windows
step design-font "$sandbox" "$wine_dir/fonts" tests/windows/run_suites.sh build-windows --wine-fonts
step end-to-end "$sandbox" "$wine_dir/e2e" python3 tests/windows/e2e.py \
  --windows "$root/build-windows/packages/corvanti-1.0.0.0-win64/corvanti.exe" \
  --linux "$root/build-windows-linuxref/tests/support/corvanti_pty_launcher"
step installer "$sandbox" "$wine_dir/installer" tests/windows/installer.sh \
  build-windows/corvanti-1.0.0.0-setup.exe build-windows/packages/corvanti-1.0.0.0-win64

for entry in "${steps[@]}"; do
  name=${entry%%:*}
  rc=0
  wait "${entry#*:}" || rc=$?
  say "---- $name: $( [ $rc -eq 0 ] && echo passed || echo "FAILED (exit $rc)" )"
  cat "build-windows/$name.log"
  [ $rc -eq 0 ] || fail=1
done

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
