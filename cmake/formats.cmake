# The formats read through a picture library, one call each (format.cmake),
# in the order of the table of formats (src/formats/formats.cpp). BMP and
# PNM need no library and are always read.
veldrix_format(PNG NAME PNG
  SOURCES src/formats/png/png_reader.cpp
  PKG_CONFIG spng
  LOAD spng
  DEBIAN_BUILD libspng-dev DEBIAN_RUN libspng0
  WINDOWS NONE
  TESTS tests/formats/png/png_reader_test.cpp)

# libjpeg-turbo's libjpeg API; its TurboJPEG API is not used.
veldrix_format(JPEG NAME JPEG
  SOURCES src/formats/jpeg/jpeg_reader.cpp
  FIND_PACKAGE JPEG
  LOAD jpeg
  DEBIAN_BUILD libjpeg62-turbo-dev DEBIAN_RUN libjpeg62-turbo
  WINDOWS NONE
  TESTS tests/formats/jpeg/jpeg_reader_test.cpp)

veldrix_format(WEBP NAME WebP
  SOURCES src/formats/webp/webp_reader.cpp
  PKG_CONFIG libwebp libwebpdemux
  LOAD webp webpdemux
  DEBIAN_BUILD libwebp-dev DEBIAN_RUN libwebp7 libwebpdemux2
  WINDOWS NONE
  TESTS tests/formats/webp/webp_reader_test.cpp)

# 4.5 for TIFFOpenOptions: error handlers of one file, not global ones.
veldrix_format(TIFF NAME TIFF
  SOURCES src/formats/tiff/tiff_reader.cpp
  PKG_CONFIG libtiff-4>=4.5
  LOAD tiff
  DEBIAN_BUILD libtiff-dev DEBIAN_RUN libtiff6
  WINDOWS NONE
  TESTS tests/formats/tiff/tiff_reader_test.cpp)

# giflib has no pkg-config file: CMake's own module finds it.
veldrix_format(GIF NAME GIF
  SOURCES src/formats/gif/gif_reader.cpp
  FIND_PACKAGE GIF
  LOAD gif
  DEBIAN_BUILD libgif-dev DEBIAN_RUN libgif7
  WINDOWS NONE
  TESTS tests/formats/gif/gif_reader_test.cpp)

# HEIC and AVIF, one container; 1.15 for heif_image_get_bits_per_pixel_range.
veldrix_format(HEIF NAME HEIC
  SOURCES src/formats/heif/heif_reader.cpp
  PKG_CONFIG libheif>=1.15
  LOAD heif
  DEBIAN_BUILD libheif-dev DEBIAN_RUN libheif1
  WINDOWS NONE
  TESTS tests/formats/heif/heif_reader_test.cpp)

veldrix_format(JXL NAME JXL
  SOURCES src/formats/jxl/jxl_reader.cpp
  PKG_CONFIG libjxl>=0.7 libjxl_threads>=0.7
  LOAD jxl jxl_threads
  DEBIAN_BUILD libjxl-dev DEBIAN_RUN libjxl0.7
  WINDOWS NONE
  TESTS tests/formats/jxl/jxl_reader_test.cpp)
