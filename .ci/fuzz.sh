#!/usr/bin/env bash
# Fuzzes the whole conversion (60 seconds) and, at the same time when ctest
# runs tests in parallel (CTEST_PARALLEL_LEVEL), the header decoder alone (60
# seconds), 5 seconds per input; see fuzz/CMakeLists.txt. Any crash, leak,
# sanitizer report, broken promise or timeout fails the run; the input is kept
# in the findings folder of the fuzz build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset fuzz
