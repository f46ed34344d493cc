#!/usr/bin/env bash
# Builds the picture libraries veldrix reads through as static libraries for
# another target, from Debian's source packages of the very versions this
# machine has installed (nothing is fetched from anywhere but Debian's
# archive): windows (MinGW-w64, x86_64) or web (emscripten, wasm32).
#
#   bash .ci/third_party.sh windows|web [OUTDIR]    (OUTDIR: build/third_party/TARGET)
#
# Each library is configured as a decoder alone: no tools, tests or codecs
# veldrix does not read. OUTDIR gets include/, lib/ (static libraries and
# lib/pkgconfig/), licences/NAME.txt, third_party.cmake (imported targets and
# variables per library) and stamps/NAME.stamp; a library whose stamp matches
# its Debian version, the target, its recipe and those of what it links is not
# built again. VELDRIX_THIRD_PARTY_CACHE (build/third_party/cache) keeps the
# source packages and their unpacked trees for every target;
# VELDRIX_THIRD_PARTY_ONLY="zlib spng" builds those libraries (and what they
# need) alone. At the end a small program calling one function of each library
# is built for the target and run under Wine or Node.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

target=${1:-}
[[ $target == windows || $target == web ]] || { echo "usage: $0 windows|web [OUTDIR]" >&2; exit 2; }
mkdir -p "${2:-build/third_party/$target}"
out=$(cd "${2:-build/third_party/$target}" && pwd)
cache=${VELDRIX_THIRD_PARTY_CACHE:-$root/build/third_party/cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
work=$out/.work
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# NAME: the -dev package whose source package and version are built, the
# libraries it installs in link order, the other NAMEs it links, the flags its
# users compile with, the upstream licence files.
names=(zlib spng jpeg webp tiff gif de265 dav1d heif brotli hwy lcms2 jxl)
declare -A dev_of=(
  [zlib]=zlib1g-dev [spng]=libspng-dev [jpeg]=libjpeg62-turbo-dev [webp]=libwebp-dev
  [tiff]=libtiff-dev [gif]=libgif-dev [de265]=libde265-dev [dav1d]=libdav1d-dev
  [heif]=libheif-dev [brotli]=libbrotli-dev [hwy]=libhwy-dev [lcms2]=liblcms2-dev
  [jxl]=libjxl-dev)
declare -A libs_of=(
  [zlib]=z [spng]=spng [jpeg]=jpeg [webp]="webpdemux webpdecoder" [tiff]=tiff [gif]=gif
  [de265]=de265 [dav1d]=dav1d [heif]=heif [brotli]="brotlidec-static brotlicommon-static"
  [hwy]=hwy [lcms2]=lcms2 [jxl]="jxl_dec jxl_threads")
declare -A needs_of=(
  [spng]=zlib [tiff]="jpeg zlib" [heif]="de265 dav1d zlib" [jxl]="brotli hwy lcms2")
declare -A cflags_of=(
  [spng]=-DSPNG_STATIC [de265]=-DLIBDE265_STATIC_BUILD [heif]=-DLIBHEIF_STATIC_BUILD
  [lcms2]=-DCMS_NO_REGISTER_KEYWORD [jxl]="-DJXL_STATIC_DEFINE -DJXL_THREADS_STATIC_DEFINE")
declare -A licence_of=(
  [zlib]=README [spng]=LICENSE [jpeg]="LICENSE.md README.ijg" [webp]="COPYING PATENTS"
  [tiff]=LICENSE.md [gif]=COPYING [de265]=COPYING [dav1d]=COPYING [heif]=COPYING
  [brotli]=LICENSE [hwy]=LICENSE [lcms2]=COPYING [jxl]="LICENSE PATENTS")
# Those written in C++, which their users link with the C++ driver.
declare -A language_of=([de265]=CXX [heif]=CXX [hwy]=CXX [jxl]=CXX)
# The pkg-config module each is found by, named as Debian's -dev package names it.
declare -A module_of=(
  [zlib]=zlib [spng]=spng [jpeg]=libjpeg [webp]="libwebp libwebpdemux" [tiff]=libtiff-4
  [gif]=giflib [de265]=libde265 [dav1d]=dav1d [heif]=libheif [brotli]=libbrotlidec
  [hwy]=libhwy [lcms2]=lcms2 [jxl]=libjxl)

# --- The target's compilers ---------------------------------------------------

if [[ $target == windows ]]; then
  bash .ci/install.sh g++-mingw-w64-x86-64-posix wine64 cmake ninja-build meson nasm pkg-config dpkg-dev
  CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix
  AR=x86_64-w64-mingw32-ar
  cmake_configure=(cmake "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake")
  meson_system=windows meson_cpu_family=x86_64 meson_cpu=x86_64
else
  bash .ci/install.sh emscripten nodejs cmake ninja-build meson pkg-config dpkg-dev
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  CC=emcc CXX=em++ AR=emar
  # emcmake's own emulator passes node a flag Node 20 refuses, which CMake's
  # checks of type sizes then take for the size.
  cmake_configure=(cmake "-DCMAKE_TOOLCHAIN_FILE=$(dirname "$(readlink -f "$(command -v emcc)")")/cmake/Modules/Platform/Emscripten.cmake"
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch")
  meson_system=emscripten meson_cpu_family=wasm32 meson_cpu=wasm32
fi
# Link options of the target's programs that link NAME: libheif's emscripten
# build always brings its JavaScript bindings, which need embind.
declare -A ldflags_of=()
[[ $target == web ]] && ldflags_of[heif]=--bind
prefix=$out
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
# What every library's build depends on besides its own recipe.
# sed, not head: head would end the pipe early and pipefail the script.
toolchain="target=$target compiler=$($CC --version 2>/dev/null | sed -n 1p)"
toolchain+=" toolchain=$(sha256sum <"${cmake_configure[1]#-DCMAKE_TOOLCHAIN_FILE=}" | cut -c 1-16)"
cmake_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
  "-DCMAKE_INSTALL_PREFIX=$prefix" -DCMAKE_INSTALL_LIBDIR=lib "-DCMAKE_FIND_ROOT_PATH=$prefix"
  "-DCMAKE_PREFIX_PATH=$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)

# --- Debian's source packages -------------------------------------------------

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

# "SOURCE VERSION" of a binary package: the installed one, else the candidate.
source_of() {
  local status version
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true)
  if [[ $status == ii* ]]; then
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
    return
  fi
  version=$(apt-cache policy "$1" | sed -n 's/^  Candidate: //p')
  [[ -n $version && $version != "(none)" ]] || { echo "no version of $1 in the archive" >&2; return 1; }
  apt-cache show "$1=$version" | awk -v package="$1" -v version="$version" '
    /^Source:/ { package = $2; if ($3 != "") { version = $3; gsub(/[()]/, "", version) } }
    /^$/ { exit } END { print package, version }'
}

# The deb-src twin of every entry of Debian's own archive among the machine's
# apt sources (deb822 .sources files and one-line .list files alike).
deb_src_entries() {
  local debian='^[a-z]+://(deb|ftp[.a-z0-9]*|security|snapshot)\.debian\.org/'
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    [[ $file == */veldrix-deb-src.sources ]] && continue
    awk -v debian="$debian" -v RS= -v ORS='\n\n' '{
      n = split($0, lines, "\n"); stanza = "Types: deb-src"; binary = 0; ours = 0
      for (i = 1; i <= n; i++) {
        split(lines[i], field, " ")
        if (field[1] == "Types:") for (j = 2; j in field; j++) binary = binary || field[j] == "deb"
        if (field[1] == "URIs:") ours = field[2] ~ debian
        if (field[1] ~ /^(URIs|Suites|Components|Signed-By):$/) stanza = stanza "\n" lines[i]
      }
      if (binary && ours) print stanza
    }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk -v debian="$debian" '$1 == "deb" {
      i = 2; options = ""
      if ($2 ~ /^\[/) while (i <= NF) { options = options " " $i; if ($(i++) ~ /\]$/) break }
      if ($i !~ debian) next
      components = ""; for (j = i + 2; j <= NF; j++) components = components " " $j
      print "Types: deb-src\nURIs: " $i "\nSuites: " $(i + 1) "\nComponents:" components
      if (match(options, /signed-by=[^] ]+/)) print "Signed-By: " substr(options, RSTART + 10, RLENGTH - 10)
      print "" }' "$file"
  done
}

# Writes the deb-src entries (once) and reads the archive's source lists only
# when one of the wanted versions is not known yet.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/veldrix-deb-src.sources entries pair missing=0
  entries=$(deb_src_entries)
  [[ -n $entries ]] || { echo "no entry of Debian's archive in the apt sources" >&2; exit 1; }
  if [[ "$(cat "$list" 2>/dev/null)" != "$entries" ]]; then
    printf '%s\n' "$entries" | as_root tee "$list" >/dev/null
  fi
  for pair in "$@"; do
    apt-cache showsrc --only-source "${pair%%=*}" 2>/dev/null | grep -xF "Version: ${pair#*=}" >/dev/null ||
      missing=1
  done
  if ((missing)); then
    echo "reading the source lists of Debian's archive"
    as_root apt-get update -qq
  fi
}

# Downloads (once) and unpacks (once, Debian's patches applied) SOURCE=VERSION
# into $cache/src/SOURCE_VERSION.
fetch_sources() {
  local pair wanted=()
  mkdir -p "$cache/debian" "$cache/src"
  for pair in "$@"; do
    [[ -f $cache/debian/${pair%%=*}_${pair#*=*:}.dsc || -f $cache/debian/${pair%%=*}_${pair#*=}.dsc ]] ||
      wanted+=("$pair")
  done
  if ((${#wanted[@]})); then
    ensure_deb_src "${wanted[@]}"
    echo "downloading ${wanted[*]}"
    (cd "$cache/debian" && apt-get source --download-only --only-source -qq "${wanted[@]}" 2>&1 |
      grep -v 'unsandboxed as root' || true)
  fi
  for pair in "$@"; do
    local version=${pair#*=}
    local tree=$cache/src/${pair%%=*}_${version#*:}
    [[ -d $tree ]] && continue
    local dsc=$cache/debian/${pair%%=*}_${version#*:}.dsc
    [[ -f $dsc ]] || { echo "apt-get source did not bring $dsc" >&2; exit 1; }
    rm -rf "$tree.partial"
    dpkg-source -q -x "$dsc" "$tree.partial" >/dev/null 2>&1
    mv "$tree.partial" "$tree"
  done
}

# --- Build helpers (each recipe runs in its own build folder, $src its tree) ----

# Compiles the listed C files of $src into lib/libNAME.a.
static_library() {
  local name=$1 flags=$2
  shift 2
  mkdir -p objects "$prefix/lib"
  printf '%s\n' "$@" | xargs -P "$jobs" -I '{}' sh -c \
    "$CC -O2 $flags -I'$prefix/include' -c '$src/{}' -o \"objects/\$(basename '{}' .c).o\""
  rm -f "$prefix/lib/lib$name.a"
  $AR rcs "$prefix/lib/lib$name.a" objects/*.o
}

install_headers() { # DESTINATION FILES...
  local destination=$prefix/include/$1
  shift
  mkdir -p "$destination"
  cp "$@" "$destination/"
}

# cmake --install, without the CMake package files and the desktop files it
# brings along: third_party.cmake says where everything is.
cmake_install() {
  cmake --install . >install.log
  rm -rf "$prefix/lib/cmake" "$prefix/share"
}

cmake_build() { # TARGETS... -- CONFIGURE ARGUMENTS...
  local targets=()
  while [[ $1 != -- ]]; do targets+=("$1"); shift; done
  shift
  "${cmake_configure[@]}" -S "$src" -B . "${cmake_common[@]}" "$@" >configure.log 2>&1 ||
    { tail -n 40 configure.log; return 1; }
  cmake --build . --parallel "$jobs" --target "${targets[@]}" >build.log 2>&1 ||
    { tail -n 40 build.log; return 1; }
}

# Meson's cross file for the target, with the target's compilers.
meson_cross_file() {
  cat >cross.ini <<CROSS
[binaries]
c = '$(command -v "$CC")'
cpp = '$(command -v "$CXX")'
ar = '$(command -v "$AR")'
strip = 'true'
pkgconfig = 'pkg-config'
[host_machine]
system = '$meson_system'
cpu_family = '$meson_cpu_family'
cpu = '$meson_cpu'
endian = 'little'
CROSS
}

# --- Recipes: what each library is built with ---------------------------------

build_zlib() { # inflate and deflate alone: no gz* file functions
  static_library z "" adler32.c crc32.c deflate.c infback.c inffast.c inflate.c \
    inftrees.c trees.c zutil.c compress.c uncompr.c
  install_headers . "$src/zlib.h" "$src/zconf.h"
}

build_spng() {
  static_library spng "-DSPNG_STATIC" spng/spng.c
  install_headers . "$src/spng/spng.h"
}

build_jpeg() { # the libjpeg API (jpeg62, as Debian's), no TurboJPEG, no programs
  local simd=OFF
  [[ $target == windows ]] && simd=ON
  cmake_build jpeg-static -- -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=$simd -DREQUIRE_SIMD=$simd -DWITH_ARITH_ENC=OFF -DWITH_ARITH_DEC=ON -DWITH_JAVA=OFF
  cp libjpeg.a "$prefix/lib/"
  install_headers . jconfig.h "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h"
}

build_webp() { # the decoder and the demuxer; the encoder, mux and sharpyuv are not built
  local simd=ON threads=ON
  [[ $target == web ]] && simd=OFF threads=OFF
  cmake_build webpdecoder webpdemux -- -DWEBP_ENABLE_SIMD=$simd -DWEBP_USE_THREAD=$threads \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_WEBP_JS=OFF
  cp libwebpdecoder.a libwebpdemux.a "$prefix/lib/"
  install_headers webp "$src/src/webp/decode.h" "$src/src/webp/demux.h" \
    "$src/src/webp/mux_types.h" "$src/src/webp/types.h"
}

build_tiff() { # with zlib and libjpeg; none of the other optional codecs
  cmake_build tiff -- -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Dpixarlog=ON -Dlibdeflate=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dsphinx=OFF \
    "-DZLIB_INCLUDE_DIR=$prefix/include" "-DZLIB_LIBRARY=$prefix/lib/libz.a" \
    "-DJPEG_INCLUDE_DIR=$prefix/include" "-DJPEG_LIBRARY=$prefix/lib/libjpeg.a"
  cp libtiff/libtiff.a "$prefix/lib/"
  install_headers . "$src/libtiff/tiff.h" "$src/libtiff/tiffio.h" "$src/libtiff/tiffvers.h" \
    libtiff/tiffconf.h
}

build_gif() { # the decoder's files of libgif
  static_library gif "" dgif_lib.c gifalloc.c gif_err.c gif_hash.c openbsd-reallocarray.c
  install_headers . "$src/gif_lib.h"
}

build_de265() { # the decoder library alone
  local sse=OFF
  [[ $target == web ]] && sse=ON
  cmake_build all -- -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF -DDISABLE_SSE=$sse
  cmake_install
}

build_dav1d() { # 8- and 16-bit decoding, no tools; assembly on Windows (nasm)
  local asm=false
  [[ $target == windows ]] && asm=true
  meson_cross_file
  meson setup . "$src" --cross-file cross.ini --buildtype release --default-library static \
    --prefix "$prefix" --libdir lib -Denable_tools=false -Denable_tests=false \
    -Denable_examples=false -Denable_asm=$asm -Dlogging=false >configure.log 2>&1 ||
    { tail -n 40 configure.log; return 1; }
  ninja -j "$jobs" >build.log 2>&1 || { tail -n 40 build.log; return 1; }
  meson install --no-rebuild >install.log
}

build_heif() { # HEIC through libde265, AVIF through dav1d; no encoders, no plugins
  local threads=ON
  [[ $target == web ]] && threads=OFF
  cmake_build all -- -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON \
    -DWITH_DAV1D_PLUGIN=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_X265=OFF \
    -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF -DWITH_EXAMPLES=OFF -DWITH_GDK_PIXBUF=OFF \
    -DENABLE_PLUGIN_LOADING=OFF -DWITH_FUZZERS=OFF -DWITH_DEFLATE_HEADER_COMPRESSION=ON \
    -DENABLE_MULTITHREADING_SUPPORT=$threads "-DZLIB_INCLUDE_DIR=$prefix/include" \
    "-DZLIB_LIBRARY=$prefix/lib/libz.a"
  cmake_install
}

build_brotli() { # the decoder and what it shares with the encoder
  cmake_build brotlidec-static brotlicommon-static -- -DBROTLI_DISABLE_TESTS=ON
  cp libbrotlidec-static.a libbrotlicommon-static.a "$prefix/lib/"
  install_headers brotli "$src/c/include/brotli/decode.h" "$src/c/include/brotli/port.h" \
    "$src/c/include/brotli/types.h"
}

build_hwy() { # the library and its headers; no contrib, tests or examples
  cmake_build hwy -- -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF \
    -DHWY_ENABLE_INSTALL=ON -DHWY_WARNINGS_ARE_ERRORS=OFF
  cp libhwy.a "$prefix/lib/"
  (cd "$src" && find hwy -name '*.h' ! -path 'hwy/tests/*' ! -path 'hwy/contrib/*' \
    ! -path 'hwy/examples/*' -exec install -D -m 644 '{}' "$prefix/include/{}" ';')
}

build_lcms2() { # the colour management libjxl converts with
  local flags=-DCMS_NO_REGISTER_KEYWORD
  [[ $target == web ]] && flags+=" -DCMS_NO_PTHREADS"
  local files
  mapfile -t files < <(cd "$src" && ls src/*.c)
  static_library lcms2 "$flags -I'$src/include'" "${files[@]}"
  install_headers . "$src/include/lcms2.h" "$src/include/lcms2_plugin.h"
}

build_jxl() { # the decoder library and its thread pool; no encoder, tools or tests
  # libjxl's search for brotli wants the encoder too, which jxl_dec never links.
  # Its emscripten mode is for its own web demo: libpng bundled, -pthread.
  cmake_build jxl_dec-static jxl_threads-static -- -DJPEGXL_ENABLE_TOOLS=OFF \
    -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_JNI=OFF \
    -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_PLUGINS=OFF \
    -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_SJPEG=OFF \
    -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_SKCMS=OFF -DJPEGXL_ENABLE_TCMALLOC=OFF \
    -DJPEGXL_ENABLE_FUZZERS=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF -DJPEGXL_ENABLE_TRANSCODE_JPEG=OFF \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
    -DJPEGXL_EMSCRIPTEN=OFF -DJPEGXL_BUNDLE_LIBPNG=OFF \
    "-DBROTLI_INCLUDE_DIR=$prefix/include" "-DBROTLIDEC_LIBRARY=$prefix/lib/libbrotlidec-static.a" \
    "-DBROTLICOMMON_LIBRARY=$prefix/lib/libbrotlicommon-static.a" \
    "-DBROTLIENC_LIBRARY=$prefix/lib/libbrotlidec-static.a" \
    "-DLCMS2_INCLUDE_DIR=$prefix/include" "-DLCMS2_LIBRARY=$prefix/lib/liblcms2.a"
  cp lib/libjxl_dec.a lib/libjxl_threads.a "$prefix/lib/"
  install_headers jxl "$src"/lib/include/jxl/*.h lib/include/jxl/*.h
}

# --- Building what is not built yet ---------------------------------------------

# NAME and everything it links, those first.
with_needs() {
  local name=$1 need
  for need in ${needs_of[$name]:-}; do with_needs "$need"; done
  printf '%s\n' "$name"
}

declare -A source_pair
selected=()
for name in ${VELDRIX_THIRD_PARTY_ONLY:-${names[*]}}; do
  [[ -n ${dev_of[$name]:-} ]] || { echo "no library $name (the libraries: ${names[*]})" >&2; exit 2; }
  mapfile -t -O "${#selected[@]}" selected < <(with_needs "$name")
done
mapfile -t selected < <(printf '%s\n' "${selected[@]}" | awk '!seen[$0]++')
for name in "${selected[@]}"; do
  read -r package version < <(source_of "${dev_of[$name]}")
  source_pair[$name]="$package=$version"
done

# The stamp: Debian's version, the target's compiler, the recipe and the
# stamps of what the library links.
stamp_of() {
  local name=$1 need
  printf '%s\n%s\n' "${source_pair[$name]}" "$toolchain"
  declare -f "build_$name" static_library cmake_build cmake_install meson_cross_file |
    sha256sum | cut -c 1-16
  printf '%s\n' "${cmake_configure[*]} ${cmake_common[*]}" | sha256sum | cut -c 1-16
  for need in ${needs_of[$name]:-}; do cat "$out/stamps/$need.stamp"; done
}

keep_licence() {
  local name=$1 file
  mkdir -p "$out/licences"
  {
    for file in ${licence_of[$name]}; do
      printf '==> %s of %s <==\n\n' "$file" "${source_pair[$name]}"
      cat "$src/$file"
      printf '\n'
    done
    printf '==> debian/copyright of %s <==\n\n' "${source_pair[$name]}"
    cat "$src/debian/copyright"
  } >"$out/licences/$name.txt"
}

build_one() {
  local name=$1 stamp=$out/stamps/$1.stamp wanted started=$SECONDS log
  wanted=$(stamp_of "$name")
  if [[ -f $stamp && "$(cat "$stamp")" == "$wanted" ]]; then
    printf '%-7s %-32s cached\n' "$name" "${source_pair[$name]}"
    return
  fi
  local pair=${source_pair[$name]} version
  version=${pair#*=}
  src=$cache/src/${pair%%=*}_${version#*:}
  rm -rf "${work:?}/$name" "$stamp"
  mkdir -p "$work/$name" "$out/stamps"
  # In the background, so that the recipe's first failing command ends it.
  (cd "$work/$name"; "build_$name") &
  wait $! || { echo "$name: the build failed" >&2; return 1; }
  # The logs kept, the build folder not.
  mkdir -p "$work/logs"
  for log in "$work/$name"/*.log; do
    [[ -f $log ]] && cp "$log" "$work/logs/$name-${log##*/}"
  done
  rm -rf "${work:?}/$name"
  keep_licence "$name"
  write_pkg_config "$name" "$pair"
  printf '%s\n' "$wanted" >"$stamp"
  printf '%-7s %-32s built in %d s\n' "$name" "$pair" $((SECONDS - started))
}

# --- What users of the folder read ----------------------------------------------

upstream_version() { local version=${1#*:}; printf '%s\n' "${version%-*}"; }

# lib/pkgconfig/MODULE.pc for every module of NAME, relocatable with the folder.
write_pkg_config() {
  local name=$1 pair=$2 module need requires="" libs=""
  for need in ${needs_of[$name]:-}; do requires+=" ${module_of[$need]%% *}"; done
  for module in ${libs_of[$name]}; do libs+=" -l$module"; done
  mkdir -p "$out/lib/pkgconfig"
  for module in ${module_of[$name]}; do
    cat >"$out/lib/pkgconfig/$module.pc" <<PC
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $module
Description: $name, static, for $target, from Debian's source package $pair
Version: $(upstream_version "${pair#*=}")
Requires:$requires
Cflags: -I\${includedir} ${cflags_of[$name]:-}
Libs: -L\${libdir}$libs ${ldflags_of[$name]:-}
PC
  done
}

# third_party.cmake: per library an imported target veldrix_third_party::NAME
# (its include folder, definitions, static libraries and what it links) and the variables VELDRIX_THIRD_PARTY_NAME_{PACKAGE,VERSION,
# LICENCE,INCLUDE_DIR,LIBRARIES,DEFINITIONS}, LIBRARIES in link order.
write_cmake_file() {
  local name pair need library built=()
  for name in "${names[@]}"; do [[ -f $out/stamps/$name.stamp ]] && built+=("$name"); done
  {
    printf '# Static picture libraries for %s from Debian'"'"'s source packages (.ci/third_party.sh).\n' "$target"
    printf 'set(VELDRIX_THIRD_PARTY_TARGET %s)\nset(VELDRIX_THIRD_PARTY_LIBRARIES %s)\n' "$target" "${built[*]}"
    printf 'set(_veldrix_tp "${CMAKE_CURRENT_LIST_DIR}")\n'
    for name in "${built[@]}"; do
      pair=$(head -n 1 "$out/stamps/$name.stamp")
      printf '\nset(VELDRIX_THIRD_PARTY_%s_PACKAGE %s)\n' "$name" "${pair%%=*}"
      printf 'set(VELDRIX_THIRD_PARTY_%s_VERSION "%s")\n' "$name" "${pair#*=}"
      printf 'set(VELDRIX_THIRD_PARTY_%s_LICENCE "${_veldrix_tp}/licences/%s.txt")\n' "$name" "$name"
      printf 'set(VELDRIX_THIRD_PARTY_%s_INCLUDE_DIR "${_veldrix_tp}/include")\n' "$name"
      printf 'set(VELDRIX_THIRD_PARTY_%s_DEFINITIONS "%s")\n' "$name" "$(sed 's/-D//g; s/ /;/g' <<<"${cflags_of[$name]:-}")"
      printf 'set(VELDRIX_THIRD_PARTY_%s_LIBRARIES' "$name"
      for library in $(link_order "$name"); do printf ' "${_veldrix_tp}/lib/lib%s.a"' "$library"; done
      printf ')\n'
      imported_targets "$name"
    done
  } >"$out/third_party.cmake"
}

# One STATIC IMPORTED target per library file, each linking the next file of
# NAME and the last the targets of what NAME links, so that CMake orders the
# link line; veldrix_third_party::NAME is the first file's.
imported_targets() {
  local name=$1 files need next i
  read -ra files <<<"${libs_of[$name]}"
  printf 'if(NOT TARGET veldrix_third_party::%s)\n' "$name"
  for ((i = 0; i < ${#files[@]}; i++)); do
    local target=veldrix_third_party::$name
    ((i == 0)) || target+=".${files[i]}"
    if ((i + 1 < ${#files[@]})); then
      next="veldrix_third_party::$name.${files[i + 1]}"
    else
      next=""
      for need in ${needs_of[$name]:-}; do next+="veldrix_third_party::$need;"; done
    fi
    printf '  add_library(%s STATIC IMPORTED)\n' "$target"
    printf '  set_target_properties(%s PROPERTIES\n' "$target"
    printf '    IMPORTED_LOCATION "${_veldrix_tp}/lib/lib%s.a"\n' "${files[i]}"
    printf '    IMPORTED_LINK_INTERFACE_LANGUAGES "%s"\n' "${language_of[$name]:-C}"
    printf '    INTERFACE_INCLUDE_DIRECTORIES "${_veldrix_tp}/include"\n'
    printf '    INTERFACE_COMPILE_DEFINITIONS "${VELDRIX_THIRD_PARTY_%s_DEFINITIONS}"\n' "$name"
    printf '    INTERFACE_LINK_OPTIONS "%s"\n' "${ldflags_of[$name]:-}"
    printf '    INTERFACE_LINK_LIBRARIES "%s")\n' "$next"
  done
  printf 'endif()\n'
}

# The static libraries of NAME and then of what it links, each once, the last
# place kept (so that every library comes after all its users).
link_order() {
  local name=$1 need
  walk() { local n=$1 m; printf '%s\n' ${libs_of[$n]}; for m in ${needs_of[$n]:-}; do walk "$m"; done; }
  walk "$name" | tac | awk '!seen[$0]++' | tac
}

# The small program of .ci/third_party_check.c, linked with every library of
# the folder through its pkg-config files, run on the build machine.
smoke_check() {
  local name modules=() more defines=() linker=$CC program cflags libs
  for name in "${names[@]}"; do
    [[ -f $out/stamps/$name.stamp ]] || continue
    read -ra more <<<"${module_of[$name]}"
    modules+=("${more[@]}")
    defines+=("-DWITH_${name^^}")
    [[ $name == heif || $name == jxl ]] && linker=$CXX
  done
  ((${#modules[@]})) || return 0
  mkdir -p "$work/check"
  read -ra cflags <<<"$(pkg-config --cflags "${modules[@]}")"
  read -ra libs <<<"$(pkg-config --libs "${modules[@]}")"
  $CC -O2 -std=c99 "${defines[@]}" "${cflags[@]}" \
    -c .ci/third_party_check.c -o "$work/check/check.o"
  if [[ $target == windows ]]; then
    program=$work/check/check.exe
    $linker -static -o "$program" "$work/check/check.o" "${libs[@]}"
    local wine=${VELDRIX_WINE:-$(dpkg -L wine64 | awk '/\/wine64$/ && !found++')}
    WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      "$wine" "$program" </dev/null >"$work/check/output.txt" 2>&1 || { cat "$work/check/output.txt"; return 1; }
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    tr -d '\r' <"$work/check/output.txt" | grep -v '^wine: '  
  else
    program=$work/check/check.js
    # -O1: the check links in seconds; -O2 spends ten more in wasm-opt.
    $linker -O1 -o "$program" "$work/check/check.o" "${libs[@]}"
    node --no-experimental-fetch "$program"
  fi
}

# --- The run --------------------------------------------------------------------

pairs=()
for name in "${selected[@]}"; do pairs+=("${source_pair[$name]}"); done
fetch_sources "${pairs[@]}"
started=$SECONDS
# Each library starts as soon as what it links is built.
declare -A state_of=() name_of=()
left=${#selected[@]}
while ((left)); do
  for name in "${selected[@]}"; do
    [[ -z ${state_of[$name]:-} ]] || continue
    ready=1
    for need in ${needs_of[$name]:-}; do [[ ${state_of[$need]:-} == built ]] || ready=0; done
    ((ready)) || continue
    build_one "$name" &
    name_of[$!]=$name state_of[$name]=running
  done
  if ! wait -n -p finished; then
    wait
    exit 1
  fi
  state_of[${name_of[$finished]}]=built
  left=$((left - 1))
done
for name in "${names[@]}"; do
  [[ -f $out/stamps/$name.stamp ]] && write_pkg_config "$name" "$(head -n 1 "$out/stamps/$name.stamp")"
done
write_cmake_file
echo "third-party libraries for $target in $out ($((SECONDS - started)) s)"
smoke_check
