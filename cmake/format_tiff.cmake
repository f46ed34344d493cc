# The TIFF reader: the library it is read through, and its tests.
option(VELDRIX_WITH_TIFF "Read TIFF pictures" ON)
if(VELDRIX_WITH_TIFF)
  if(PkgConfig_FOUND)
    # 4.5 for TIFFOpenOptions: error handlers of one file, not global ones.
    pkg_check_modules(TIFF IMPORTED_TARGET libtiff-4>=4.5)
  endif()
  if(NOT TIFF_FOUND)
    message(FATAL_ERROR "libtiff 4.5 or later (libtiff-4, through pkg-config) was not found: "
                        "install Debian's libtiff-dev and pkg-config, or configure with "
                        "-DVELDRIX_WITH_TIFF=OFF to build without the TIFF reader.")
  endif()
  target_sources(veldrix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/formats/tiff/tiff_reader.cpp)
  # Compiled against, loaded when a TIFF file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${TIFF_INCLUDE_DIRS})
  target_compile_options(veldrix_core PRIVATE ${TIFF_CFLAGS_OTHER})
  veldrix_loaded_library(TIFF tiff ${TIFF_LINK_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_TIFF)
  list(APPEND VELDRIX_FORMATS "TIFF")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/tiff/tiff_reader_test.cpp)
endif()
