#!/usr/bin/env bash
# CI stage: builds the picture libraries for Windows (.ci/third_party.sh),
# cross-builds with MinGW-w64, runs the whole suite under Wine and makes the
# zip download, then checks the zip: its files, the DLLs its veldrix.exe
# needs, and that the unpacked program converts the sample and a picture of
# every format byte for byte as the Linux build does. The places of
# GoogleTest's sources and of wine64 are taken from the packages that ship
# them.
set -euo pipefail
cd "$(dirname "$0")/.."

# groff-base renders the manual page for the zip; the others below wine64
# build the Linux program whose outputs the Windows ones are compared with.
bash .ci/install.sh cmake
read -r -a format_packages <<<"$(cmake -P cmake/format_packages.cmake)"
bash .ci/install.sh g++-mingw-w64-x86-64-posix wine64 googletest groff-base unzip \
  ninja-build g++ pkg-config "${format_packages[@]}"

# The top CMakeLists.txt of the googletest package: the shortest such path.
gtest_lists=$(dpkg -L googletest | grep '/CMakeLists.txt$' | awk '{ print length, $0 }' |
  sort -n | head -n 1 | cut -d ' ' -f 2-)
export VELDRIX_GTEST_SOURCE_DIR="${VELDRIX_GTEST_SOURCE_DIR:-$(dirname "$gtest_lists")}"
export VELDRIX_WINE="${VELDRIX_WINE:-$(dpkg -L wine64 | grep -m 1 '/wine64$')}"
echo "GoogleTest sources: $VELDRIX_GTEST_SOURCE_DIR; Wine: $VELDRIX_WINE"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
started=$SECONDS
bash .ci/third_party.sh windows
echo "windows: the picture libraries in $((SECONDS - started)) s"
# The Linux program (build/demo/veldrix), whose outputs the Windows suite's
# and the zip's program's must equal.
cmake --workflow --preset demo
export VELDRIX_NATIVE_PROGRAM=$PWD/build/demo/veldrix
cmake --workflow --preset windows

fail() { echo "windows zip: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/windows/CMakeCache.txt)
name="veldrix-$version-win64"
zip="build/windows/$name.zip"
[[ -f $zip ]] || fail "no $zip"

# The program, its texts, the picture libraries' DLLs and licences.
third_party=build/third_party/windows
shipped_dlls=()
for dll in "$third_party"/bin/*.dll; do shipped_dlls+=("${dll##*/}"); done
expected=("$name/COPYRIGHT.txt" "$name/MANUAL.txt" "$name/README.txt" "$name/THIRD-PARTY.txt"
  "$name/veldrix.exe" "$name/licences/")
for dll in "${shipped_dlls[@]}"; do expected+=("$name/$dll"); done
for licence in "$third_party"/licences/*.txt; do expected+=("$name/licences/${licence##*/}"); done
mapfile -t listed < <(unzip -Z1 "$zip" | LC_ALL=C sort)
for entry in "${expected[@]}"; do
  printf '%s\n' "${listed[@]}" | grep -qxF -- "$entry" || fail "$entry missing from $zip"
done
for entry in "${listed[@]}"; do
  printf '%s\n' "${expected[@]}" | grep -qxF -- "$entry" || fail "$entry in $zip is not expected"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch/unpacked"
unpacked="$scratch/unpacked/$name"

# Only Windows' own DLLs and those shipped beside (the LGPL picture
# libraries): libgcc, libstdc++ and winpthread are linked in, into the
# shipped DLLs too.
for binary in veldrix.exe "${shipped_dlls[@]}"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$unpacked/$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$binary needs: $(echo $dlls)"
  [[ -n $dlls ]] || fail "objdump lists no DLL for $binary"
  for dll in $dlls; do
    grep -qixE 'kernel32|msvcrt|advapi32|user32|shell32|ws2_32|bcrypt|ole32|api-ms-win-.*' <<<"${dll%.dll}" ||
      printf '%s\n' "${shipped_dlls[@]}" | grep -qixF -- "$dll" ||
      fail "$binary needs $dll, which neither Windows brings nor the zip"
  done
done

texts=(README.txt COPYRIGHT.txt MANUAL.txt THIRD-PARTY.txt)
for licence in "$unpacked"/licences/*.txt; do texts+=("licences/${licence##*/}"); done
for text in "${texts[@]}"; do
  [[ -s $unpacked/$text ]] || fail "$text is empty"
  ! grep -qv $'\r$' "$unpacked/$text" || fail "$text has a line without CR LF"
done
tr -d '\r' <"$unpacked/README.txt" | cmp -s - README.md || fail "README.txt is not README.md"
tr -d '\r' <"$unpacked/COPYRIGHT.txt" | cmp -s - doc/copyright || fail "COPYRIGHT.txt is not doc/copyright"
grep -q '^SYNOPSIS' "$unpacked/MANUAL.txt" || fail "MANUAL.txt has no SYNOPSIS"
! grep -q $'[\b\e]' "$unpacked/MANUAL.txt" || fail "MANUAL.txt has overstrikes or escape sequences"

for licence in "$third_party"/licences/*.txt; do
  tr -d '\r' <"$unpacked/licences/${licence##*/}" | cmp -s - "$licence" ||
    fail "licences/${licence##*/} is not the library's licence"
  grep -qF "licences/${licence##*/}" "$unpacked/THIRD-PARTY.txt" ||
    fail "THIRD-PARTY.txt does not name licences/${licence##*/}"
done

mkdir "$scratch/run"
cp samples/sample.bmp "$scratch/run/"
wineserver="$(dirname "$VELDRIX_WINE")/wineserver"
export WINEPREFIX="$scratch/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Files, not pipes, for Wine's output: its wineserver outlives the program.
status=0
(cd "$scratch/run" && "$VELDRIX_WINE" "$unpacked/veldrix.exe" -c -g sample.bmp \
  </dev/null >"$scratch/console.txt" 2>&1) || status=$?
"$wineserver" -k 2>/dev/null || true
tr -d '\r' <"$scratch/console.txt"
((status == 0)) || fail "veldrix.exe from the zip ended with status $status"
for output in sample.pix sample.csv g_sampl.bmp; do
  cmp "build/demo/demo/$output" "$scratch/run/$output" ||
    fail "$output of veldrix.exe differs from the Linux build's"
done

# A name outside every ANSI code page (Cyrillic, CJK and an emoji past the
# Basic Multilingual Plane) in folders whose path is past 300 characters,
# given relative and absolute: the same outputs, and no temporary file left.
# Wine takes the arguments from the locale, which must be UTF-8.
export LC_ALL=C.UTF-8
name=$'\u0416\u0443\u043a \u65e5\u672c \U0001f41e'
gray=$'g_\u0416\u0443\u043a \u65e5.bmp'
nested=""
for level in 0 1 2 3 4 5 6; do
  nested+=$'\u043f\u0430\u043f\u043a\u0430'"-$level-$(printf 'x%.0s' {1..44})/"
done
((${#nested} > 300)) || fail "the nested folder's path is only ${#nested} characters"
for given in relative absolute; do
  rm -rf "$scratch/run/${nested%%/*}"
  mkdir -p "$scratch/run/$nested"
  cp samples/sample.bmp "$scratch/run/$nested$name.bmp"
  argument="${nested//\//\\}$name.bmp"
  [[ $given == relative ]] || argument="Z:${scratch//\//\\}\\run\\$argument"
  status=0
  (cd "$scratch/run" && LC_ALL=C.UTF-8 "$VELDRIX_WINE" "$unpacked/veldrix.exe" -c -g "$argument" \
    </dev/null >"$scratch/console.txt" 2>&1) || status=$?
  "$wineserver" -k 2>/dev/null || true
  ((status == 0)) || { tr -d '\r' <"$scratch/console.txt"; fail "a long $given name: status $status"; }
  for output in pix csv; do
    cmp "build/demo/demo/sample.$output" "$scratch/run/$nested$name.$output" ||
      fail "$name.$output ($given) differs from the Linux build's sample.$output"
  done
  cmp build/demo/demo/g_sampl.bmp "$scratch/run/$nested$gray" ||
    fail "$gray ($given) differs from the Linux build's g_sampl.bmp"
  left=$(find "$scratch/run/$nested" -mindepth 1 | wc -l)
  ((left == 4)) || fail "$left files in the nested folder ($given), not the source and 3 outputs"
done

# An output name that is a symbolic link (made here, on Linux: Wine cannot
# make Windows links) is followed: the link stays, the file it leads to is
# replaced.
mkdir -p "$scratch/linked/kept"
cp samples/sample.bmp "$scratch/linked/"
echo earlier >"$scratch/linked/kept/real.pix"
ln -s kept/real.pix "$scratch/linked/sample.pix"
status=0
(cd "$scratch/linked" && "$VELDRIX_WINE" "$unpacked/veldrix.exe" sample.bmp \
  </dev/null >"$scratch/console.txt" 2>&1) || status=$?
"$wineserver" -k 2>/dev/null || true
((status == 0)) || fail "output through a link: status $status"
[[ -L $scratch/linked/sample.pix ]] || fail "the link sample.pix was replaced"
cmp build/demo/demo/sample.pix "$scratch/linked/kept/real.pix" ||
  fail "the file the link leads to does not hold the Linux build's sample.pix"
[[ $(ls -A "$scratch/linked/kept") == real.pix ]] || fail "a temporary file was left beside real.pix"

# One picture of every format, under a name in Greek letters: as the Linux
# program converts it, console text included.
"$wineserver" -p
bash tests/windows_outputs_test.sh "$VELDRIX_WINE" "$unpacked/veldrix.exe" "$VELDRIX_NATIVE_PROGRAM" \
  "$PWD" "$scratch/formats" "$(cmake -DNAMES=ON -P cmake/format_packages.cmake)" --one-each ||
  fail "the zip's veldrix.exe converts a picture otherwise than the Linux build"
"$wineserver" -k 2>/dev/null || true

echo "windows zip: $zip holds the ${#expected[@]} entries expected (veldrix.exe, ${shipped_dlls[*]}, the texts and licences); its veldrix.exe converts the sample and a picture of every format as the Linux build does, also under a name outside the code page in a path past 300 characters and through a link"
