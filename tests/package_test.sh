#!/usr/bin/env bash
# Builds the Debian packages of a configured and built tree (veldrix,
# libveldrix1 and libveldrix-dev), unpacks them into a scratch root and
# checks what they install: the program converts pictures exactly as the one
# in the build tree does; the man pages and copyright files are where Debian
# looks for them; libveldrix1 carries libveldrix.so.1 with shlibs, symbols
# (exactly the functions the library exports) and an ldconfig trigger; and
# libveldrix-dev's CMake package builds examples/to_pix.c from the unpacked
# files into a program that converts as the built one does.
# Usage: package_test.sh CPACK BUILD_DIR PROGRAM SAMPLE_BMP SOURCE_DIR CMAKE GENERATOR [MAKE]
set -euo pipefail
cpack=$1 build=$2 built_program=$3 sample=$4 source=$5 cmake=$6 generator=$7 make=${8:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veldrix-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; fail "cpack did not build the packages"; }
declare -A deb
for file in "$scratch"/out/*.deb; do
  deb[$(dpkg-deb -f "$file" Package)]=$file
done
# python3-veldrix besides them when the build made the Python module.
python_debs=0
[[ -z ${deb[python3-veldrix]:-} ]] || python_debs=1
[[ ${#deb[@]} == $((3 + python_debs)) && -n ${deb[veldrix]:-} && -n ${deb[libveldrix1]:-} &&
  -n ${deb[libveldrix-dev]:-} ]] ||
  fail "expected veldrix, libveldrix1 and libveldrix-dev, found: $(ls "$scratch/out")"
version=$(dpkg-deb -f "${deb[veldrix]}" Version)
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
for package in veldrix libveldrix1 libveldrix-dev; do
  [[ $(field $package Version) == "$version" && $(field $package Source) == veldrix ]] ||
    fail "$package: version or source"
done
[[ $(field veldrix Depends) == *libc6* ]] || fail "no library dependencies: $(field veldrix Depends)"
# The program is linked with the static library.
[[ $(field veldrix Depends) != *libveldrix* ]] || fail "veldrix depends on $(field veldrix Depends)"
[[ $(field libveldrix1 Depends) == *libc6*libstdc++6* ]] || fail "libveldrix1: $(field libveldrix1 Depends)"
[[ $(field libveldrix1 Section) == libs && $(field libveldrix-dev Section) == libdevel ]] ||
  fail "sections"
# The picture libraries are loaded, not linked: the program names their
# sonames (beside those it links), and both veldrix and libveldrix1 depend
# on their packages as on linked ones, with a version.
arch=$(dpkg --print-architecture)
linked=$(readelf -d "$built_program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
while read -r soname; do
  ! grep -qxF "$soname" <<<"$linked" || continue
  owner=$(dpkg-query -S "*/$soname" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | head -n 1)
  [[ -n $owner ]] || fail "no package of this machine holds $soname"
  for package in veldrix libveldrix1; do
    [[ ", $(field $package Depends)" == *", $owner (>= "* ]] ||
      fail "$package does not depend on $owner ($soname): $(field $package Depends)"
  done
done < <(strings -a "$built_program" | grep -oE 'lib[a-z0-9]+\.so\.[0-9]+$' | sort -u)
# Building against the library takes none of the picture libraries' files.
[[ $(field libveldrix-dev Depends) == "libveldrix1 (= $version), pkgconf" ]] ||
  fail "libveldrix-dev: $(field libveldrix-dev Depends)"

# libveldrix1's control files; ldconfig runs from the trigger, not from
# maintainer scripts.
control=$scratch/control
dpkg-deb -e "${deb[libveldrix1]}" "$control"
[[ ! -e $control/postinst && ! -e $control/postrm ]] || fail "libveldrix1 has maintainer scripts"
cmp "$control/triggers" <(printf 'activate-noawait ldconfig\n') || fail "triggers"
cmp "$control/shlibs" <(printf 'libveldrix 1 libveldrix1 (>= %s)\n' "$version") || fail "shlibs"
[[ $(head -n 1 "$control/symbols") == 'libveldrix.so.1 libveldrix1 #MINVER#' ]] || fail "symbols header"

root=$scratch/root
for package in veldrix libveldrix1 libveldrix-dev; do
  dpkg-deb -x "${deb[$package]}" "$root"
  [[ -s $root/usr/share/doc/$package/copyright ]] || fail "no copyright file in $package"
  gzip -t "$root/usr/share/doc/$package/changelog.gz" || fail "no gzipped change log in $package"
done
[[ $(dpkg-deb -c "${deb[libveldrix1]}" | grep -c 'usr/share/man') == 0 ]] || fail "man pages in libveldrix1"
library=$(find "$root/usr/lib" -name "libveldrix.so.$version")
libdir=${library%/*}
[[ -n $library && $(stat -c %a "$library") == 644 ]] || fail "libveldrix.so.$version missing or not 0644"
[[ $(readlink "$libdir/libveldrix.so.1") == "libveldrix.so.$version" ]] || fail "libveldrix.so.1 link"
[[ $(readlink "$libdir/libveldrix.so") == libveldrix.so.1 ]] || fail "libveldrix.so link (libveldrix-dev)"
# The symbols file lists exactly what the library exports, which is every
# function of the header (nm names the version node itself without @VERSION).
diff <(nm -D --defined-only --with-symbol-versions "$library" |
  awk '{ n = $3; if (n !~ /@/) n = n "@" n; sub(/@@?/, "@", n); print n }' | sort) \
  <(sed -n 's/^ \([^ ]*\) .*/\1/p' "$control/symbols" | sort) || fail "symbols file against the exports"
# The headers: the public one and the program's (its calls exported, the
# header itself installed for no one).
diff <(sed -n 's/^VELDRIX_API .*[ *]\(veldrix_[a-z_]*\)(.*/\1/p' "$source/include/veldrix.h" \
  "$source/src/lib/veldrix_program.h" | sort) \
  <(sed -n 's/^ \(veldrix_[a-z_]*\)@.*/\1/p' "$control/symbols" | sort) || fail "symbols file against the headers"
cmp "$root/usr/include/veldrix.h" "$source/include/veldrix.h" || fail "veldrix.h"
[[ -z $(find "$root" -name 'veldrix_program.h' -o -name 'program.h') ]] || fail "the program's header is installed"
grep -qx "#define VELDRIX_VERSION_STRING \"$version\"" "$root/usr/include/veldrix_version.h" ||
  fail "veldrix_version.h does not give $version"
# man veldrix_convert and the like: one link per function to veldrix(3).
diff <(cd "$root/usr/share/man/man3" && find . -type l -printf '%f -> %l\n' | sort) \
  <(sed -n 's/^ \(veldrix_[a-z_]*\)@.*/\1.3.gz -> veldrix.3.gz/p' "$control/symbols" | sort) ||
  fail "the manual page links"
[[ -s $libdir/libveldrix.a ]] || fail "no libveldrix.a"
grep -qx 'prefix=/usr' "$libdir/pkgconfig/veldrix.pc" || fail "veldrix.pc prefix"
! grep -q '^Requires' "$libdir/pkgconfig/veldrix.pc" || fail "veldrix.pc requires other modules"
grep -qx "libdir=\${exec_prefix}/${libdir#"$root/usr/"}" "$libdir/pkgconfig/veldrix.pc" ||
  fail "veldrix.pc libdir: $(grep '^libdir' "$libdir/pkgconfig/veldrix.pc")"

program=$root/usr/bin/veldrix
[[ -x $program ]] || fail "no /usr/bin/veldrix"
for page in man1/veldrix.1.gz man3/veldrix.3.gz; do
  gzip -t "$root/usr/share/man/$page" || fail "$page missing or not gzipped"
  if command -v man >/dev/null; then
    warnings=$(MANROFFSEQ='' man --warnings -l "$root/usr/share/man/$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$page warnings: $warnings"
  fi
done

completion=$root/usr/share/bash-completion/completions/veldrix
[[ -f $completion ]] || fail "no bash completion in the veldrix package"
bash -n "$completion" || fail "the bash completion is not valid bash"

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

# libveldrix-dev's CMake package, found in the unpacked root, and the
# library of libveldrix1.
generator_options=(-G "$generator")
[[ -z $make ]] || generator_options+=("-DCMAKE_MAKE_PROGRAM=$make")
{ "$cmake" -S "$source/examples" -B "$scratch/examples" "${generator_options[@]}" \
  "-DCMAKE_PREFIX_PATH=$root/usr" && "$cmake" --build "$scratch/examples" --target to_pix; } \
  >"$scratch/examples.log" 2>&1 || { cat "$scratch/examples.log"; fail "to_pix.c with the packages' CMake files"; }
LD_LIBRARY_PATH=$libdir "$scratch/examples/to_pix" "$scratch/built/sample.bmp" >"$scratch/to_pix.pix" ||
  fail "to_pix with libveldrix1's library"
cmp "$scratch/to_pix.pix" "$scratch/built/sample.pix" || fail "to_pix's PIX text differs from the built program's"
# python3-veldrix: linked with the static library, for this Python alone;
# the unpacked module gives the built program's PIX text.
if ((python_debs)); then
  [[ $(field python3-veldrix Version) == "$version" && $(field python3-veldrix Section) == python ]] ||
    fail "python3-veldrix: version or section"
  [[ $(field python3-veldrix Depends) == *python3\ \(\>=*python3\ \(\<\<*libc6* ]] ||
    fail "python3-veldrix: $(field python3-veldrix Depends)"
  [[ $(field python3-veldrix Depends) != *libveldrix* ]] || fail "python3-veldrix loads libveldrix"
  dpkg-deb -x "${deb[python3-veldrix]}" "$root"
  [[ -s $root/usr/share/doc/python3-veldrix/copyright ]] || fail "no copyright file in python3-veldrix"
  PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import sys, veldrix; sys.stdout.buffer.write(veldrix.to_pix(sys.argv[1]))' \
    "$scratch/built/sample.bmp" >"$scratch/python.pix" || fail "the unpacked Python module"
  cmp "$scratch/python.pix" "$scratch/built/sample.pix" || fail "the Python module's PIX text"
fi
echo "packages $(cd "$scratch/out" && echo *.deb) install a working veldrix and libveldrix"
