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
  target_link_libraries(veldrix_core PRIVATE PkgConfig::TIFF)
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_TIFF)
  list(APPEND VELDRIX_FORMATS "TIFF")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/tiff/tiff_reader_test.cpp)
endif()
