#!/usr/bin/env bash
# Static checks: clang-format on every C++ file of the project, clang-tidy
# (.clang-tidy) on every C++ file the library and the program are built from
# (the lint preset builds them with CMAKE_CXX_CLANG_TIDY), and cppcheck on
# the program's sources. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Found recursively: the program's sources live in folders under src/.
files() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z; }
mapfile -d '' formatted < <(files src tests fuzz bench)
mapfile -d '' sources < <(find src -type f -name '*.cpp' -print0 | sort -z)
((${#sources[@]})) || { echo "lint: no sources found under src/" >&2; exit 1; }

clang-format-14 --dry-run --Werror "${formatted[@]}"

# The release settings in a build folder of their own (build/lint), which
# leaves build/release alone; a finding fails the file's compile step.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset lint
echo "clang-tidy: clean"

# Both platform branches (_WIN32 and not) are checked, as cppcheck does by default.
cppcheck --std=c++17 --language=c++ --enable=warning,style,performance,portability \
  --error-exitcode=1 --quiet -I src "${sources[@]}"
echo "lint: clean"
