#!/usr/bin/env bash
# A bounded libFuzzer run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCORVANTI_FUZZ_SECONDS="${CORVANTI_FUZZ_SECONDS:-20}" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)"
ctest --test-dir build-fuzz --output-on-failure --parallel "$(nproc)"
