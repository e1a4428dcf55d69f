#!/usr/bin/env bash
# Builds the Debian package and checks its files and dependencies.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
id=example.corvanti.Corvanti

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/corvanti_*.deb)

fields=$(dpkg-deb -f "$deb" Package Version Architecture Depends)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
fail=0
for want in 'Package: corvanti' 'Version: 1.0.0.0' 'Architecture: amd64' \
            libqt6widgets6 libqt6serialport6 libqt6gui6 libqt6core6 fonts-liberation2; do
  grep -q -- "$want" <<<"$fields" || { echo "control lacks: $want" >&2; fail=1; }
done
for want in ./usr/bin/corvanti \
            "./usr/share/applications/$id.desktop" \
            "./usr/share/metainfo/$id.metainfo.xml" \
            "./usr/share/icons/hicolor/48x48/apps/$id.png" \
            "./usr/share/icons/hicolor/scalable/apps/$id.svg"; do
  grep -qx -- "$want" <<<"$files" || { echo "package lacks: $want" >&2; fail=1; }
done
# Nothing of the build or the tests ships.
if grep -E 'tst_|bench_|\.a$|/include/' <<<"$files"; then
  echo "package ships build leftovers" >&2
  fail=1
fi
exit "$fail"
