#!/usr/bin/env bash
# CI stage: cross-builds for Windows with MinGW-w64 and runs the whole suite
# under Wine. The places of GoogleTest's sources and of wine64 are taken from
# the packages that ship them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install.sh g++-mingw-w64-x86-64-posix wine64 googletest

# The top CMakeLists.txt of the googletest package: the shortest such path.
gtest_lists=$(dpkg -L googletest | grep '/CMakeLists.txt$' | awk '{ print length, $0 }' |
  sort -n | head -n 1 | cut -d ' ' -f 2-)
export VELDRIX_GTEST_SOURCE_DIR="${VELDRIX_GTEST_SOURCE_DIR:-$(dirname "$gtest_lists")}"
export VELDRIX_WINE="${VELDRIX_WINE:-$(dpkg -L wine64 | grep -m 1 '/wine64$')}"
echo "GoogleTest sources: $VELDRIX_GTEST_SOURCE_DIR; Wine: $VELDRIX_WINE"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset windows
