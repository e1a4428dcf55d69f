#!/usr/bin/env bash
# The ARM packages, cross-built and run under qemu-user: the whole suite for
# armhf, the window smoke test for arm64, and a Debian package of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
# The emulated programs' displays. Two X servers started at once can leave
# one without its socket file in /tmp/.X11-unix (the loser of a display
# number unlinks the winner's before it moves on), and emulated arm64
# programs, unlike native ones, cannot reach a server through its abstract
# socket alone; besides, now and then (about one start in 30 here) an
# emulated program fails to connect through the abstract socket and does
# not fall back on the file, which never happens natively nor with a server
# that has the file alone. So the stage's displays keep their socket files
# in a folder of their own (as root: a private mount namespace), the
# emulated window tests start them one at a time, and one whose program
# could not reach its display runs once more.
if [ "$(id -u)" -eq 0 ] && [ -z "${CORVANTI_ARM_DISPLAYS:-}" ]; then
  exec unshare --mount --propagation private -- env CORVANTI_ARM_DISPLAYS=private bash "$PWD/scripts/stages/arm.sh" "$@"
fi
if [ "${CORVANTI_ARM_DISPLAYS:-}" = private ]; then
  mount -t tmpfs -o mode=1777 arm-displays /tmp/.X11-unix
fi
mkdir -p build-armhf
on_display() {
  local out rc=0
  out=$(flock build-armhf/.displays.lock "$@" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ] && grep -q 'could not connect to display' <<<"$out"; then
    printf '%s\n' "$out" "(the emulated program could not reach its display: once more)"
    rc=0
    out=$(flock build-armhf/.displays.lock "$@" 2>&1) || rc=$?
  fi
  printf '%s\n' "$out"
  return "$rc"
}
# Both halves run side by side; each goes to its end, so the log has both.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
both() {
  "$@" armhf &
  local armhf=$! rc=0
  "$@" arm64 || rc=1
  wait "$armhf" || rc=1
  return "$rc"
}

# arm64 builds only what its tests need; its package must not pull in the
# rest through the install target.
cmake --preset linux-armhf >/dev/null
cmake --preset linux-arm64 -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
build() {
  case $1 in
    armhf) cmake --build --preset linux-armhf --parallel "$jobs" ;;
    arm64) cmake --build --preset linux-arm64 --parallel "$jobs" --target corvanti corvanti_pty_launcher ;;
  esac
}
both build
# The whole suite for armhf; for arm64 the window and the package.
check() {
  case $1 in
    armhf) ctest --preset linux-armhf --parallel "$jobs" -LE smoke ;;
    arm64) ctest --preset linux-arm64 --parallel "$jobs" -L packaging ;;
  esac && on_display ctest --preset "linux-$1" -L smoke
}
both check

# Each package is labelled for the processor its program was built for, and
# the packaged program maps its window, emulated.
for arch in armhf arm64; do
  case $arch in
    armhf) machine='ARM, EABI5' emulator=qemu-arm-static ;;
    arm64) machine='ARM aarch64' emulator=qemu-aarch64-static ;;
  esac
  unpacked=build-$arch/package-check/root
  deb=$(ls build-$arch/package-check/corvanti_*_$arch.deb)
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb: not labelled $arch" >&2; exit 1; }
  grep -q "$machine" <<<"$(file -b "$unpacked/usr/bin/corvanti")" || { echo "$deb: program is not $machine" >&2; exit 1; }
  on_display bash tests/packaging/check_window.sh "$unpacked" "$emulator" "$unpacked/usr/bin/corvanti"
  echo "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
done
