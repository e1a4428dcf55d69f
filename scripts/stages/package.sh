#!/usr/bin/env bash
# The hardened release build, its Debian package and the package's checks:
# lintian, hardening, the window class on a real X server, and the
# clean-room install into a minimal Debian system.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset package >/dev/null
cmake --build --preset package --parallel "$(nproc)"
ctest --preset package --parallel "$(nproc)"
