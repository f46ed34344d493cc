# The HEIF reader (HEIC and AVIF): the library it is read through, and its tests.
option(VELDRIX_WITH_HEIF "Read HEIC and AVIF pictures" ON)
if(VELDRIX_WITH_HEIF)
  if(PkgConfig_FOUND)
    # 1.15 for the security limits of a context and heif_image_get_bits_per_pixel_range.
    pkg_check_modules(HEIF IMPORTED_TARGET libheif>=1.15)
  endif()
  if(NOT HEIF_FOUND)
    message(FATAL_ERROR "libheif 1.15 or later (through pkg-config) was not found: install "
                        "Debian's libheif-dev and pkg-config, or configure with "
                        "-DVELDRIX_WITH_HEIF=OFF to build without the HEIC and AVIF reader.")
  endif()
  target_sources(veldrix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/formats/heif/heif_reader.cpp)
  # Compiled against, loaded when a HEIC or AVIF file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${HEIF_INCLUDE_DIRS})
  target_compile_options(veldrix_core PRIVATE ${HEIF_CFLAGS_OTHER})
  veldrix_loaded_library(HEIF heif ${HEIF_LINK_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_HEIF)
  list(APPEND VELDRIX_FORMATS "HEIC" "AVIF")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/heif/heif_reader_test.cpp)
endif()
