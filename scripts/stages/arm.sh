#!/usr/bin/env bash
# The ARM packages, cross-built and run under qemu-user: the whole suite for
# armhf, the window smoke test for arm64, and a Debian package of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
# A failure in one half stops the other.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

# arm64 builds only what its tests need; its package must not pull in the
# rest through the install target.
cmake --preset linux-armhf >/dev/null
cmake --preset linux-arm64 -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build --preset linux-armhf --parallel "$jobs" &
armhf=$!
cmake --build --preset linux-arm64 --parallel "$jobs" --target corvanti corvanti_smoke_launcher
wait "$armhf"

ctest --preset linux-armhf --parallel "$jobs" &
armhf=$!
ctest --preset linux-arm64 --parallel "$jobs" -L 'smoke|packaging'
wait "$armhf"

# Each package is labelled for the processor its program was built for.
for arch in armhf arm64; do
  deb=$(ls build-$arch/package-check/corvanti_*_$arch.deb)
  case $arch in
    armhf) machine='ARM, EABI5' ;;
    arm64) machine='ARM aarch64' ;;
  esac
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb: not labelled $arch" >&2; exit 1; }
  file -b build-$arch/package-check/root/usr/bin/corvanti | grep -q "$machine" ||
    { echo "$deb: program is not $machine" >&2; exit 1; }
  echo "$deb: $(dpkg-deb -f "$deb" Depends)"
done
