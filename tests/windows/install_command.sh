#!/usr/bin/env bash
# The program folder made the way docs/windows.md tells a Debian 12 user to
# make it: the command given there, taken from the page and run as it
# stands from the top of the clone, on this machine (not inside the Debian
# 13 system, which the command enters itself). Run after the windows stage
# has built build-windows/. The folder it makes must hold what the packages'
# folder (build-windows/packages/corvanti-*-win64/, which check_packages.sh
# checks) holds, byte for byte: corvanti.exe, its DLLs, plugins, licences.
set -euo pipefail
cd "$(dirname "$0")/../.."

command=$(grep -E '^scripts/debian13\.sh run windows -- cmake --install ' docs/windows.md || true)
[ "$(wc -l <<<"$command")" = 1 ] && [ -n "$command" ] ||
  { echo "FAIL docs/windows.md gives no single 'scripts/debian13.sh run windows -- cmake --install' line"; exit 1; }
# The folder it names: a path under the clone, written "$PWD/...".
folder=$(sed -nE 's/.* --prefix "\$PWD\/([^"]+)"$/\1/p' <<<"$command")
[ -n "$folder" ] || { echo "FAIL the command names no --prefix \"\$PWD/...\" folder: $command"; exit 1; }
packages=$(ls -d build-windows/packages/corvanti-*-win64)

rm -rf "$folder"
echo "\$ $command"
bash -c "$command" >"$(dirname "$folder")/install-command-output.log" 2>&1 || {
  cat "$(dirname "$folder")/install-command-output.log"
  echo "FAIL the command fails"
  exit 1
}
for file in corvanti.exe Qt6Core.dll platforms/qwindows.dll libgcc_s_seh-1.dll; do
  [ -f "$folder/$file" ] || { echo "FAIL $folder has no $file"; exit 1; }
done
if diff -r "$packages" "$folder"; then
  echo "ok   $folder holds $packages's files, byte for byte ($(find "$folder" -type f | wc -l) files)"
else
  echo "FAIL $folder differs from $packages"
  exit 1
fi
