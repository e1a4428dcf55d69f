#!/usr/bin/env bash
# Sets up, builds and runs every test headless; exits non-zero on any failure.
#   1. the test suite on the normal build,
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. a bounded libFuzzer run of each fuzz target.
# CORVANTI_FUZZ_SECONDS sets the length of each fuzz run (default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

scripts/setup.sh

echo "== test suite"
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$jobs"
ctest --preset default --parallel "$jobs"

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --parallel "$jobs"
ctest --preset sanitize --parallel "$jobs"

echo "== bounded fuzzing"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCORVANTI_FUZZ_SECONDS="${CORVANTI_FUZZ_SECONDS:-20}" >/dev/null
cmake --build build-fuzz --parallel "$jobs"
ctest --test-dir build-fuzz --output-on-failure --parallel "$jobs"
