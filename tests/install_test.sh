#!/usr/bin/env bash
# Installs a configured and built tree into a scratch prefix and builds the
# examples against what it installed, as a user of the library would:
# examples/to_pix.c with the flags pkg-config gives (shared, and static with
# --static), and both examples as a CMake project with find_package(veldrix)
# (veldrix::veldrix and veldrix::veldrix_static). Every build converts a
# picture of each format the build reads, and its PIX text must be the
# program's PIX file byte for byte; from_memory's PIX and CSV files must be
# the program's too. Reports a skip (77) when ImageMagick's convert, which
# writes the pictures other than BMP, is missing.
# Usage: install_test.sh CMAKE BUILD_DIR LIBDIR PROGRAM SOURCE_DIR FORMATS GENERATOR [MAKE]
set -euo pipefail
cmake=$1 build=$2 libdir=$3 program=$4 source=$5 formats=$6 generator=$7 make=${8:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veldrix-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }

# What the library's packages are made of, where a user looks for it.
lib=$prefix/$libdir
library=$(cd "$lib" && echo libveldrix.so.1.*.*)
for file in include/veldrix.h include/veldrix_version.h "$libdir/$library" "$libdir/libveldrix.a" \
  "$libdir/pkgconfig/veldrix.pc" "$libdir/cmake/veldrix/veldrixConfig.cmake" \
  "$libdir/cmake/veldrix/veldrixConfigVersion.cmake" "$libdir/cmake/veldrix/veldrixTargets.cmake"; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
# The public header alone: the program's own (src/lib/veldrix_program.h) is
# installed for no one, and veldrix.h declares none of its calls.
[[ $(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ') == './veldrix.h ./veldrix_version.h ' ]] ||
  fail "include/ holds $(cd "$prefix/include" && find . -type f | tr '\n' ' ')"
! grep -Eq 'veldrix_(error_status|protect_descriptor|set_placing)|_IN_CALL|OUTPUT_FOLDER' \
  "$prefix/include/veldrix.h" || fail "veldrix.h declares the program's calls"
[[ $(readlink "$lib/libveldrix.so.1") == "$library" ]] || fail "libveldrix.so.1 link"
[[ $(readlink "$lib/libveldrix.so") == libveldrix.so.1 ]] || fail "libveldrix.so link"
soname=$(readelf -d "$lib/$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libveldrix.so.1 ]] || fail "SONAME is '$soname'"
# The .pc file names the prefix of this install, not the configured one.
grep -qx "prefix=$prefix" "$lib/pkgconfig/veldrix.pc" || fail "veldrix.pc: $(head -n 1 "$lib/pkgconfig/veldrix.pc")"

export PKG_CONFIG_PATH=$lib/pkgconfig
cc=${CC:-cc}
strict=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
bin=$scratch/bin
mkdir "$bin"
read -ra pc_flags <<<"$(pkg-config --cflags --libs veldrix)"
"$cc" "${strict[@]}" "$source/examples/to_pix.c" "${pc_flags[@]}" -o "$bin/to_pix_pkg_config" ||
  fail "to_pix.c with pkg-config --cflags --libs veldrix: ${pc_flags[*]}"
# -l:libveldrix.a takes the archive where -lveldrix would take the shared library.
read -ra pc_static <<<"$(pkg-config --cflags --static --libs veldrix)"
pc_static=("${pc_static[@]/#-lveldrix/-l:libveldrix.a}")
"$cc" "${strict[@]}" "$source/examples/to_pix.c" "${pc_static[@]}" -o "$bin/to_pix_pkg_config_static" ||
  fail "to_pix.c with pkg-config --static: ${pc_static[*]}"

generator_options=(-G "$generator")
[[ -z $make ]] || generator_options+=("-DCMAKE_MAKE_PROGRAM=$make")
for linking in shared static; do
  static=OFF
  [[ $linking == shared ]] || static=ON
  tree=$scratch/cmake-$linking
  { "$cmake" -S "$source/examples" -B "$tree" "${generator_options[@]}" "-DCMAKE_PREFIX_PATH=$prefix" \
    -DVELDRIX_EXAMPLES_STATIC=$static -DCMAKE_C_FLAGS=-Werror && "$cmake" --build "$tree"; } \
    >"$scratch/cmake-$linking.log" 2>&1 || { cat "$scratch/cmake-$linking.log"; fail "CMake project, $linking"; }
  cp "$tree/to_pix" "$bin/to_pix_cmake_$linking"
  cp "$tree/from_memory" "$bin/from_memory_cmake_$linking"
  cp "$tree/gray_array" "$bin/gray_array_cmake_$linking"
done
for built in "$bin"/*; do
  needs=$(readelf -d "$built" | grep -c 'NEEDED.*\[libveldrix\.so\.1\]' || true)
  case $built in
    *static) [[ $needs == 0 ]] || fail "$(basename "$built") loads libveldrix.so.1" ;;
    *) [[ $needs == 1 ]] || fail "$(basename "$built") does not load libveldrix.so.1" ;;
  esac
done
export LD_LIBRARY_PATH=$lib

# One small picture per format, all of the bundled sample.
pictures=$scratch/pictures
mkdir "$pictures"
cp "$source/samples/sample.bmp" "$pictures/sample.bmp"
missing=()
IFS=',' read -ra format_list <<<"$formats"
names=()
for format in "${format_list[@]}"; do
  format=${format# }  # "JPEG XL" is one name
  case $format in
    BMP) names+=(sample.bmp); continue ;;
    PNM) name=sample.ppm ;;
    PNG) name=sample.png ;;
    JPEG) name=sample.jpg ;;
    WebP) name=sample.webp ;;
    TIFF) name=sample.tif ;;
    GIF) name=sample.gif ;;
    HEIC) name=sample.heic ;;
    AVIF) name=sample.avif ;;
    "JPEG XL") name=sample.jxl ;;
    *) fail "no sample picture for the format $format" ;;
  esac
  if command -v convert >/dev/null; then
    convert "$pictures/sample.bmp" "$pictures/$name" || fail "convert could not write $name"
    names+=("$name")
  else
    missing+=("$format")
  fi
done

expected=$scratch/expected
mkdir "$expected"
cp "$pictures"/* "$expected/"
for name in "${names[@]}"; do
  (cd "$expected" && "$program" -c "$name" >/dev/null) || fail "the program on $name"
  for to_pix in "$bin"/to_pix_*; do
    status=0
    "$to_pix" "$pictures/$name" >"$scratch/out.pix" 2>"$scratch/err.txt" || status=$?
    [[ $status == 0 && ! -s $scratch/err.txt ]] ||
      fail "$(basename "$to_pix") $name: status $status, $(cat "$scratch/err.txt")"
    cmp "$scratch/out.pix" "$expected/${name%.*}.pix" ||
      fail "$(basename "$to_pix") $name: not the program's PIX file"
  done
  for from_memory in "$bin"/from_memory_*; do
    rm -f "$scratch/out.pix" "$scratch/out.csv"
    "$from_memory" "$pictures/$name" "$scratch/out.pix" "$scratch/out.csv" ||
      fail "$(basename "$from_memory") $name: status $?"
    cmp "$scratch/out.pix" "$expected/${name%.*}.pix" && cmp "$scratch/out.csv" "$expected/${name%.*}.csv" ||
      fail "$(basename "$from_memory") $name: not the program's PIX and CSV files"
  done
  # The gray levels in memory against the PIX file's gray column.
  want=$(tr -d '\r' <"$expected/${name%.*}.pix" | awk -F, 'NF == 3 {
      if (n == 0 || $3 < low) low = $3; if ($3 > high) high = $3; sum += $3; n++ }
    END { printf "mean %.2f, darkest %d, brightest %d", sum / n, low, high }')
  for gray_array in "$bin"/gray_array_*; do
    got=$("$gray_array" "$pictures/$name") || fail "$(basename "$gray_array") $name: status $?"
    [[ $got == *": $want" ]] || fail "$(basename "$gray_array") $name: $got, not ...: $want"
  done
done

# Failures: the message, subject and detail on standard error and the
# program's exit status; a cut picture's PIX text as far as it was read.
head -c 100 "$pictures/sample.bmp" >"$pictures/cut.bmp"
cp "$pictures/cut.bmp" "$expected/cut.bmp"
status=0
(cd "$expected" && "$program" cut.bmp >/dev/null 2>&1) || status=$?
[[ $status == 2 ]] || fail "the program on cut.bmp: status $status"
for to_pix in "$bin"/to_pix_*; do
  status=0
  (cd "$pictures" && "$to_pix" missing.bmp >"$scratch/out.pix" 2>"$scratch/err.txt") || status=$?
  [[ $status == 1 && ! -s $scratch/out.pix ]] || fail "$(basename "$to_pix") missing.bmp: status $status"
  cmp "$scratch/err.txt" <(printf 'to_pix: BMP file open error. (missing.bmp: No such file or directory)\n') ||
    fail "$(basename "$to_pix") missing.bmp: $(cat "$scratch/err.txt")"
  status=0
  (cd "$pictures" && "$to_pix" cut.bmp >"$scratch/out.pix" 2>"$scratch/err.txt") || status=$?
  [[ $status == 2 ]] || fail "$(basename "$to_pix") cut.bmp: status $status"
  cmp "$scratch/err.txt" <(printf 'to_pix: BMP file is truncated. (cut.bmp: ends at byte 100 of 414, in row 2 of 9)\n') ||
    fail "$(basename "$to_pix") cut.bmp: $(cat "$scratch/err.txt")"
  cmp "$scratch/out.pix" "$expected/cut.pix" || fail "$(basename "$to_pix") cut.bmp: not the program's PIX file"
done

# The README's form for a prefix the loader does not search: the library's
# folder as the program's run path, and no LD_LIBRARY_PATH.
"$cc" "${strict[@]}" "$source/examples/to_pix.c" "${pc_flags[@]}" \
  "-Wl,-rpath,$(pkg-config --variable=libdir veldrix)" -o "$scratch/to_pix_rpath" ||
  fail "to_pix.c with pkg-config and -rpath"
(cd "$pictures" && env -u LD_LIBRARY_PATH "$scratch/to_pix_rpath" sample.bmp >"$scratch/rpath.pix") ||
  fail "to_pix built with -rpath does not run without LD_LIBRARY_PATH"
"$bin/to_pix_pkg_config" "$pictures/sample.bmp" >"$scratch/shared.pix"
cmp "$scratch/rpath.pix" "$scratch/shared.pix" || fail "to_pix built with -rpath: another PIX text"

# The bash completion, and an uninstall that leaves nothing of the install.
[[ -f $prefix/share/bash-completion/completions/veldrix ]] || fail "no bash completion installed"
"$cmake" -P "$build/uninstall.cmake" || fail "uninstall.cmake"
[[ ! -e $prefix ]] || fail "left after uninstall.cmake: $(cd "$prefix" && find . | sort | tr '\n' ' ')"

echo "installed library: $(ls "$bin" | wc -l) example builds convert ${names[*]} as the program does"
if ((${#missing[@]})); then
  echo "not checked: ${missing[*]} (no ImageMagick convert to write the pictures)"
  exit 77
fi
