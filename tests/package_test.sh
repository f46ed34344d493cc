#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree, unpacks it into a
# scratch root and checks what it installs: the program converts pictures
# exactly as the one in the build tree does, and the man page and copyright
# file are where Debian looks for them.
# Usage: package_test.sh CPACK BUILD_DIR PROGRAM SAMPLE_BMP
set -euo pipefail
cpack=$1 build=$2 built_program=$3 sample=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veldrix-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; fail "cpack did not build the package"; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == veldrix ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "no library dependencies: $(dpkg-deb -f "$deb" Depends)"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/veldrix
[[ -x $program ]] || fail "no /usr/bin/veldrix"
gzip -t "$root/usr/share/man/man1/veldrix.1.gz" || fail "man page missing or not gzipped"
[[ -s $root/usr/share/doc/veldrix/copyright ]] || fail "no copyright file"
if command -v man >/dev/null; then
  warnings=$(MANROFFSEQ='' man --warnings -l "$root/usr/share/man/man1/veldrix.1.gz" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man page warnings: $warnings"
fi

# The 3 x 2 worked example: three alignment bytes per row (A1 A2 A3, B1 B2 B3).
mkdir "$scratch/run"
cd "$scratch/run"
printf 'BM\x4e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x03\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x18\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0' >w.bmp
printf '\x10\x20\x30\xc8\x64\x32\xff\xff\x00\xa1\xa2\xa3\x00\x00\x00\x05\x05\x05\x40\x80\xfa\xb1\xb2\xb3' >>w.bmp
[[ $(wc -c <w.bmp) == 78 ]] || fail "worked example is not 78 bytes"
status=0
"$program" w.bmp >console.txt || status=$?
[[ $status == 0 ]] || fail "installed program ended with status $status"
printf 'VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n0,0,32\r\n1,0,150\r\n2,0,255\r\nS\r\n0,1,0\r\n1,1,5\r\n2,1,157\r\nS\r\n' >expected.pix
cmp w.pix expected.pix || fail "PIX file of the worked example"
head -n 1 console.txt | cmp - <(printf 'BMP detail : width=3, height=2\n') || fail "detail line"

# The bundled sample with every output, against the program of the build tree.
for which in installed built; do
  mkdir "$scratch/$which"
  cp "$sample" "$scratch/$which/sample.bmp"
done
(cd "$scratch/installed" && "$program" -c -g sample.bmp >console.txt) || fail "installed program on the sample"
(cd "$scratch/built" && "$built_program" -c -g sample.bmp >console.txt) || fail "built program on the sample"
for file in console.txt sample.pix sample.csv g_sampl.bmp; do
  cmp "$scratch/installed/$file" "$scratch/built/$file" || fail "$file differs from the built program's"
done
echo "package $(basename "$deb") installs a working veldrix"
