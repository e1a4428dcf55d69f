#!/usr/bin/env bash
# Sets up, builds and starts the console.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
exec "${CORVANTI_BUILD_DIR:-$root/build}/corvanti"
