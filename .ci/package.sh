#!/usr/bin/env bash
# CI stage: builds the Debian package with the package workflow (whose test
# unpacks it and runs the installed program) and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install.sh dpkg-dev lintian man-db

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset package

debs=(build/package/*.deb)
echo "lintian ${debs[*]}"
lintian --fail-on error --display-level '>=info' "${debs[@]}"
