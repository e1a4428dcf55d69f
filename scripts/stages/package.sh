#!/usr/bin/env bash
# The hardened release build, its Debian package and the package's checks:
# lintian, hardening, the window class on a real X server, the clean-room
# install into a minimal Debian system, and the package built a second time
# from a copy of the source (build-package-repro) coming out byte for byte
# the same.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build-package
# The clean room's minimal system is made (when not cached) while the
# program builds; the clean-room check waits for it.
prepare=
if [ "$(id -u)" -eq 0 ]; then
  bash tests/packaging/cleanroom.sh --prepare >build-package/cleanroom-prepare.log 2>&1 &
  prepare=$!
fi
cmake --preset package >/dev/null
cmake --build --preset package --parallel "$(nproc)"
# The second build runs beside the checks of the first.
bash tests/packaging/check_reproducible.sh build build-package-repro >build-package/repro-build.log 2>&1 &
second=$!
rc=0
# A clean room killed outright, as a reboot leaves one (its work folder, no
# mounts), must not keep the next from running: the clean-room checks take
# it away first.
killed=
if [ -n "$prepare" ]; then
  killed=$(bash tests/packaging/cleanroom.sh --rooms).killed
  mkdir -p "$killed/upper/usr"
fi
ctest --preset package --parallel "$(nproc)" || rc=$?
if [ -n "$killed" ] && [ -e "$killed" ]; then
  echo "a killed clean room's work folder was left: $killed" >&2
  rm -rf --one-file-system "$killed"
  rc=1
fi
if [ -n "$prepare" ] && ! wait "$prepare"; then
  echo "making the clean room's system failed:" >&2
  cat build-package/cleanroom-prepare.log >&2
  rc=1
fi
if ! wait "$second"; then
  echo "the second build failed:" >&2
  cat build-package/repro-build.log >&2
  exit 1
fi
grep '^source copied' build-package/repro-build.log
bash tests/packaging/check_reproducible.sh compare build-package/package-check/corvanti_*.deb build-package-repro || rc=1
exit "$rc"
