#!/usr/bin/env bash
# Builds the previous release (tag v1.2.0, or its commit when the clone lacks
# the tag) in Release mode without tests, for bench/compare_programs.py, and
# prints the path of its program; everything else goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

revision=$(git rev-parse -q --verify 'v1.2.0^{commit}' || echo 70de3c0)
commit=$(git rev-parse --verify "$revision^{commit}")
sources=build/baseline-src
binary=build/baseline

# Unpacked again only for another commit, so that a second run builds nothing.
if [[ $(cat "$sources/.commit" 2>/dev/null) != "$commit" ]]; then
  rm -rf "$sources"
  mkdir -p "$sources"
  git archive "$commit" | tar -x -C "$sources"
  echo "$commit" >"$sources/.commit"
fi
{
  echo "previous release: $revision ($commit)"
  cmake -S "$sources" -B "$binary" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  cmake --build "$binary" --target veldrix
} >&2
echo "$(pwd -P)/$binary/veldrix"
