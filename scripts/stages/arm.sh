#!/usr/bin/env bash
# The ARM packages, cross-built and run under qemu-user: the whole suite for
# armhf, the window smoke test for arm64, and a Debian package of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
# The emulated window tests start their displays one at a time (on_display,
# scripts/lib/steps.sh), and the stage's displays keep their socket files in
# a folder of their own (as root: a private mount namespace), away from the
# machine's X servers.
if [ "$(id -u)" -eq 0 ] && [ -z "${CORVANTI_ARM_DISPLAYS:-}" ]; then
  exec unshare --mount --propagation private -- env CORVANTI_ARM_DISPLAYS=private bash "$PWD/scripts/stages/arm.sh" "$@"
fi
if [ "${CORVANTI_ARM_DISPLAYS:-}" = private ]; then
  # Made as the system makes it if no X server has run here yet: mode 1777,
  # so that a later server of any user can use it.
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 arm-displays /tmp/.X11-unix
fi
mkdir -p build-armhf
display_lock=build-armhf/.displays.lock
source scripts/lib/steps.sh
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
    arm64) cmake --build --preset linux-arm64 --parallel "$jobs" --target corvanti corvanti-ports corvanti-send corvanti_pty_launcher ;;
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
  # corvanti-ports too is the processor's, and runs emulated.
  grep -q "$machine" <<<"$(file -b "$unpacked/usr/bin/corvanti-ports")" || { echo "$deb: corvanti-ports is not $machine" >&2; exit 1; }
  "$emulator" "$unpacked/usr/bin/corvanti-ports" --version
  grep -q "$machine" <<<"$(file -b "$unpacked/usr/bin/corvanti-send")" || { echo "$deb: corvanti-send is not $machine" >&2; exit 1; }
  "$emulator" "$unpacked/usr/bin/corvanti-send" --version
  echo "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
done
