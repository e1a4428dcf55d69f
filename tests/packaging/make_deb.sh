#!/usr/bin/env bash
# Builds the Debian package of a build folder into OUT (emptied first), and
# unpacks it into OUT/root as it installs, for the checks that read them.
#   make_deb.sh BUILD OUT
set -euo pipefail
build=$1 out=$2
# cpack gives the archive's own members (debian-binary, control.tar.gz,
# data.tar.gz) the modes its umask leaves them; Debian's tools write 0644.
umask 0022
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
mv "$out"/cpack/corvanti_*.deb "$out/"
rm -rf "$out/cpack"
for deb in "$out"/corvanti_*.deb; do
  dpkg-deb -x "$deb" "$out/root"
  echo "$deb"
done
