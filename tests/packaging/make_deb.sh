#!/usr/bin/env bash
# Builds the Debian package of a build folder into OUT (emptied first), and
# unpacks it into OUT/root as it installs, for the checks that read them.
#   make_deb.sh BUILD OUT
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" || {
  cat "$out/cpack.log" >&2
  exit 1
}
mv "$out"/cpack/corvanti_*.deb "$out/"
rm -rf "$out/cpack"
for deb in "$out"/corvanti_*.deb; do
  dpkg-deb -x "$deb" "$out/root"
  echo "$deb"
done
