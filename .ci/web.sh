#!/usr/bin/env bash
# The web page: the picture libraries for WebAssembly (from the cache in
# build/third_party after the first run), the site in build/web/site and
# its tests: veldrix.mjs under Node and the page in Debian's Chromium, both
# against the outputs of the Linux program of the demo preset.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install.sh emscripten chromium python3-pil cmake ninja-build g++ \
  libheif-examples libavif-bin libjxl-tools
# Debian's Node and npm, unless the machine has a Node of its own.
command -v node >/dev/null || bash .ci/install.sh nodejs
command -v npm >/dev/null || bash .ci/install.sh npm
bash .ci/third_party.sh web
# puppeteer-core at the version of web/package-lock.json.
(cd web && npm ci --no-audit --no-fund)
cmake --workflow --preset demo
export VELDRIX_NATIVE_PROGRAM=$PWD/build/demo/veldrix
cmake --workflow --preset web
