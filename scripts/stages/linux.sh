#!/usr/bin/env bash
# The test suite on the normal build, packaging checks included.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)"
ctest --preset default --parallel "$(nproc)"
