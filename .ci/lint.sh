#!/usr/bin/env bash
# Static checks: clang-format on every C++ file of the project, clang-tidy
# (.clang-tidy) and cppcheck on the program's sources. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
sources=(src/*.cpp)
formatted=(src/*.cpp src/*.h tests/*.cpp tests/*.h fuzz/*.cpp bench/*.cpp)

clang-format-14 --dry-run --Werror "${formatted[@]}"

# clang-tidy reads the compiler flags from the lint preset's export: the release
# settings in a build folder of their own, which leaves build/release alone.
cmake --preset lint >/dev/null
# Its count of suppressed warnings in system headers is only shown on failure.
tidy=$(clang-tidy-14 -p build/lint --quiet "${sources[@]}" 2>&1) || {
  echo "$tidy"
  exit 1
}

# Both platform branches (_WIN32 and not) are checked, as cppcheck does by default.
cppcheck --std=c++17 --language=c++ --enable=warning,style,performance,portability \
  --error-exitcode=1 --quiet -I src "${sources[@]}"
echo "lint: clean"
