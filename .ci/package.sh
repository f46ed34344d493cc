#!/usr/bin/env bash
# CI stage: builds the Debian package with the package workflow (whose test
# unpacks it and runs the installed program) and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install.sh dpkg-dev lintian man-db

# Debian's hardening flags as dpkg-buildflags gives them (with bindnow, as
# hardening=+all asks); the package preset reads CPPFLAGS, CXXFLAGS and
# LDFLAGS at every configure, so a configured build/package follows them too.
# CMake itself knows no CPPFLAGS: the preset puts them in front of CXXFLAGS.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
echo "CPPFLAGS=$CPPFLAGS"
echo "CXXFLAGS=$CXXFLAGS"
echo "LDFLAGS=$LDFLAGS"
# Those flags bring warnings of their own (-Wformat -Werror=format-security,
# -Wdate-time): the package is built warning-free or not at all.
export VELDRIX_WARNINGS_AS_ERRORS=ON

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset package

debs=(build/package/*.deb)
echo "lintian ${debs[*]}"
lintian --fail-on error --display-level '>=info' "${debs[@]}"
