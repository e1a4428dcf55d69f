#!/usr/bin/env bash
# Real serial drivers: the console in a QEMU virtual machine on Debian 12's
# own kernel, with a 16550 UART on the 8250 driver (ttyS1, COM2) and an FTDI
# USB adapter on ftdi_sio (ttyUSB0, COM3), boards on their far side
# (tests/vm/vm.py, the scenarios in tests/vm/guest.py):
#   - the port list from the guest's real /sys, the adapter's COM number
#     before and after a replug;
#   - "+A" and a command line byte for byte at the board, replies framed
#     into entries;
#   - 2400 8N1, raw, no flow control as the driver holds it and as QEMU's
#     devices were given it; DTR and RTS low after "Abrir" (the UART's
#     register, the adapter's requests) and how long the open kept them up;
#   - a second opener refused, the lock file in the guest's /run/lock;
#   - the adapter pulled while idle and while the board talks: closed once,
#     CPU idle, lock and descriptor gone; plugged back, the same COM opens
#     and bytes go both ways;
#   - corvanti-ports (built here too) on that /sys: the same COM numbers,
#     the holder of an open port, the adapter gone and back; no node opened;
#   - corvanti-send (built here too) refused on the port the console holds,
#     the holder named; then a sequence on COM2 and one on the adapter
#     picked by its USB serial number: the bytes at the board, the replies
#     printed, its lock file, DTR and RTS never up from its start to its
#     end but for the open's pulse (TIOCMGET, the UART's register, QEMU's
#     trace of the whole run);
#   - then tst_serialport and tst_robustness on ttyS1 and on ttyUSB0, the
#     guest's end of each port's far side as their board;
#   - and, in a second machine beside it, the Windows build under this machine's Wine 8
#     (tests/vm/guest_windows.py), COM1 on ttyS1 and COM2 on ttyUSB0: 2400
#     8N1 with DTR and RTS low, "+A" at the board, the replies logged, the
#     adapter pulled while open closing it once; its CPU while idle.
# The kernel and initramfs are cached (tests/vm/image.sh); the guest runs
# this machine's /usr and /etc read-only, and a build of the launcher and
# the suites of its own (build-vm). The Windows program folder is made in the Debian 13
# system (build-vm-windows: not the windows stage's folder, which runs at
# the same time), the Wine prefix once on this machine, inside
# tests/windows/sandbox.sh, and kept in /var/cache/corvanti; the guest lays
# it under a layer in memory. CORVANTI_VM_WINDOWS=0 leaves the Windows boot
# out. Bounded: the machine is killed, and the stage fails with the
# guest's console, when it outlasts its time.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)
say() { echo "[vm +$(( $(date +%s) - started ))s] $*"; }
source scripts/lib/steps.sh

# One run at a time in this checkout: a second one would take the first's
# sockets and logs in build-vm (which may be emptied, so the lock is on
# this script).
exec 8<scripts/stages/vm.sh
flock -w 900 8 || { say "another run of this stage holds build-vm"; exit 1; }
made_afresh build-vm "$(dpkg-query -W -f='${Package} ${Version}\n' cmake g++ qt6-base-dev)"
# The image is made (when not cached) while the launcher builds.
bash tests/vm/image.sh >build-vm/image.path 2>build-vm/image.log &
image=$!
windows=${CORVANTI_VM_WINDOWS:-1}
if [ "$windows" = 1 ]; then
  # The Windows boot, beside the Linux one: the program folder as
  # docs/windows.md makes it, in a build of its own, the Wine prefix, the
  # image (image.sh waits for the one being made), then the machine.
  (
    set -e
    # Qt for MinGW: ../shared's, else the cached build (waiting for the
    # windows stage's, when that one is making it).
    if [ -z "${CORVANTI_QT_MINGW:-}${CORVANTI_QT_MINGW_ARCHIVE:-}" ]; then
      CORVANTI_QT_MINGW_ARCHIVE=$(bash scripts/qt-mingw.sh) || { say "no Qt for MinGW"; exit 1; }
      export CORVANTI_QT_MINGW_ARCHIVE
    fi
    bash scripts/debian13.sh run windows -- bash -c '
      set -e
      say() { echo "[vm] $*"; }
      source scripts/lib/steps.sh
      made_afresh build-vm-windows "$(cat /etc/debian_version; dpkg-query -W -f="\${Package} \${Version}\n" \
        cmake qt6-base-dev-tools g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)"
      cmake --preset windows -B build-vm-windows -DBUILD_TESTING=OFF >/dev/null
      cmake --build build-vm-windows --parallel "$(nproc)" --target corvanti corvanti-send
      rm -rf build-vm-windows/Corvanti
      cmake --install build-vm-windows --prefix "$PWD/build-vm-windows/Corvanti"' >build-vm/windows-build.log 2>&1 ||
      { cat build-vm/windows-build.log; say "the Windows program folder could not be made"; exit 1; }
    prefix=$(bash tests/windows/sandbox.sh --template) || { say "the Wine prefix could not be made"; exit 1; }
    image_dir=$(bash tests/vm/image.sh 2>/dev/null) || { say "no guest image for the Windows boot"; exit 1; }
    say "booting for the Windows build under $(wine --version 2>/dev/null) (prefix $prefix)"
    timeout --kill-after=20 900 /usr/bin/python3 tests/vm/vm.py "$image_dir" "$PWD" \
      "$PWD/build-vm/run-windows" --timeout 780 --guest tests/vm/guest_windows.py --wine-prefix "$prefix"
  ) >build-vm/windows-boot.log 2>&1 &
  windows_boot=$!
  # On every way out, the Windows boot is waited for, not left running.
  trap 'wait "$windows_boot" 2>/dev/null || true' EXIT
fi
say "the launcher, corvanti-ports, corvanti-send and the suites that take a device (build-vm)"
cmake -S . -B build-vm -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTI_BUILD_BENCH=OFF >/dev/null
cmake --build build-vm --parallel "$(nproc)" --target corvanti_pty_launcher corvanti-ports corvanti-send tst_serialport tst_robustness
if ! wait "$image"; then
  cat build-vm/image.log
  say "the guest's kernel and initramfs could not be made"
  exit 1
fi
cat build-vm/image.log
say "booting $(cat "$(cat build-vm/image.path)/about")"
# vm.py bounds the scenarios itself; the outer bound is for vm.py.
rc=0
timeout --kill-after=20 1620 /usr/bin/python3 tests/vm/vm.py "$(cat build-vm/image.path)" "$PWD" "$PWD/build-vm/run" --timeout 1500 ||
  rc=$?
if [ "$windows" = 1 ]; then
  wait "$windows_boot" || rc=1
  say "the Windows boot, run beside:"
  cat build-vm/windows-boot.log
fi
# Nothing of the machine may outlive it: no QEMU on this run's folder, no
# socket of its devices.
left=$(pgrep -a -f -- "-D $PWD/build-vm/run(-windows)?/" || true)
[ -z "$left" ] || { say "left running: $left"; rc=1; }
sockets=$(ls build-vm/run/*.sock build-vm/run-windows/*.sock 2>/dev/null || true)
[ -z "$sockets" ] || { say "left behind: $sockets"; rc=1; }
say "done"
exit "$rc"
