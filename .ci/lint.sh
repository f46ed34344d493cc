#!/usr/bin/env bash
# Static checks: clang-format on every C++ file of the project, clang-tidy
# (.clang-tidy) and cppcheck on the program's sources. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Found recursively: the program's sources live in folders under src/.
files() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z; }
mapfile -d '' formatted < <(files src tests fuzz bench)
mapfile -d '' sources < <(find src -type f -name '*.cpp' -print0 | sort -z)
((${#sources[@]})) || { echo "lint: no sources found under src/" >&2; exit 1; }

clang-format-14 --dry-run --Werror "${formatted[@]}"

# clang-tidy reads the compiler flags from the lint preset's export: the release
# settings in a build folder of their own, which leaves build/release alone.
cmake --preset lint >/dev/null
# run-clang-tidy only runs the files the compile database lists, and passes
# when none of them matches: every source must be there.
python3 - build/lint/compile_commands.json "${sources[@]}" <<'PY'
import json, os, sys
listed = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(sys.argv[1]))}
missing = [name for name in sys.argv[2:] if os.path.realpath(name) not in listed]
if missing:
    sys.exit("lint: not in the compile database, so not checked by clang-tidy: " + " ".join(missing))
PY
# Its file arguments are regular expressions on absolute paths.
root=$(pwd -P)
patterns=()
for name in "${sources[@]}"; do
  patterns+=("^$(printf '%s' "$root/$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$")
done
# It prints every command it runs and the counts of warnings suppressed in
# system headers, so its output is only shown on failure; a finding is one
# whatever the check's severity. Its colours are taken out for the search.
status=0
tidy=$(run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p build/lint -quiet \
  -j "$(nproc)" "${patterns[@]}" 2>&1) || status=$?
tidy=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$tidy")
if ((status != 0)) || grep -Eq ': (warning|error):' <<<"$tidy"; then
  echo "$tidy"
  exit 1
fi
echo "clang-tidy: ${#sources[@]} files"

# Both platform branches (_WIN32 and not) are checked, as cppcheck does by default.
cppcheck --std=c++17 --language=c++ --enable=warning,style,performance,portability \
  --error-exitcode=1 --quiet -I src "${sources[@]}"
echo "lint: clean"
