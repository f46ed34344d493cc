#!/usr/bin/env bash
# CI stage: builds the Debian packages with the package workflow (whose test
# unpacks them, runs the installed program and builds against the library)
# and checks each with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install.sh dpkg-dev lintian man-db python3-dev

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
# Packages of an earlier version would be counted below.
rm -f build/package/*.deb
cmake --workflow --preset package

# Four packages: veldrix, libveldrix1, libveldrix-dev and python3-veldrix.
# Each must be free of lintian's errors and warnings; its informational tags
# are shown.
debs=(build/package/*.deb)
if ((${#debs[@]} != 4)); then
  echo "expected four packages in build/package, found: ${debs[*]}" >&2
  exit 1
fi
for deb in "${debs[@]}"; do
  echo "lintian $deb"
  lintian --fail-on error,warning --display-level '>=info' "$deb"
done
