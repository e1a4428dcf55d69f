#!/usr/bin/env bash
# Makes the files of the README's Installing table into one folder,
# dist/ (or $CORVANTI_DIST_DIR), emptied first:
#   dist.sh         the Debian 12 package of this machine's architecture,
#                   built here as docs/building.md builds it (no tests)
#   dist.sh --all   that, then the stages that make the others, each with
#                   its tests (scripts/test.sh: arm for the Debian 12 ARM
#                   packages, trixie for the Debian 13 ones, windows for
#                   the installer and the zip), their files copied in
# Exits non-zero when a file could not be made, or a stage failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
all=false
case ${1:-} in
  "") ;;
  --all) all=true ;;
  *) echo "usage: dist.sh [--all]" >&2; exit 2 ;;
esac
dist=${CORVANTI_DIST_DIR:-$root/dist}
rm -rf "$dist"
mkdir -p "$dist"

# Debian's modes for the package's own members, whatever the caller's umask.
umask 0022
scripts/setup.sh run
cmake --preset package >/dev/null
cmake --build --preset package --parallel "$(nproc)"
rm -f build-package/corvanti_*.deb
(cd build-package && cpack >/dev/null)
cp build-package/corvanti_*.deb "$dist/"

if $all; then
  CORVANTI_STAGES="arm trixie windows" scripts/test.sh
  version=$(sed -n 's/^project(Corvanti VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  for file in build-armhf/package-check/corvanti_*+deb12_armhf.deb build-arm64/package-check/corvanti_*+deb12_arm64.deb \
              build-trixie/package-check/corvanti_*+deb13_amd64.deb \
              build-trixie-armhf/package-check/corvanti_*+deb13_armhf.deb \
              build-trixie-arm64/package-check/corvanti_*+deb13_arm64.deb \
              "build-windows/corvanti-$version-setup.exe" "build-windows/corvanti-$version-win64.zip"; do
    [ -f "$file" ] || { echo "dist.sh: the stages made no $file" >&2; exit 1; }
    cp "$file" "$dist/"
  done
fi
echo "in $dist:"
ls -1 "$dist"
