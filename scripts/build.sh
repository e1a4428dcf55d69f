#!/usr/bin/env bash
# Installs what building needs, then configures and builds the programs
# (all that `cmake --install` installs, no tests) into build/ (or
# $CORVANTI_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANTI_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel --target programs
