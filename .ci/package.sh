#!/usr/bin/env bash
# CI stage: builds the Debian package with the package workflow (whose test
# unpacks it and runs the installed program) and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(dpkg-dev lintian man-db)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset package

debs=(build/package/*.deb)
echo "lintian ${debs[*]}"
lintian --fail-on error --display-level '>=info' "${debs[@]}"
