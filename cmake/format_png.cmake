# The PNG reader: the library it is read through, and its tests.
option(VELDRIX_WITH_PNG "Read PNG pictures" ON)
if(VELDRIX_WITH_PNG)
  if(PkgConfig_FOUND)
    pkg_check_modules(SPNG IMPORTED_TARGET spng)
  endif()
  if(NOT SPNG_FOUND)
    message(FATAL_ERROR "PNG pictures are read through libspng, which was not found: install "
                        "Debian's libspng-dev (and pkg-config), or configure with "
                        "-DVELDRIX_WITH_PNG=OFF to build without PNG.")
  endif()
  target_sources(veldrix_core PRIVATE src/formats/png/png_reader.cpp)
  # Compiled against, loaded when a PNG file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${SPNG_INCLUDE_DIRS})
  target_compile_options(veldrix_core PRIVATE ${SPNG_CFLAGS_OTHER})
  veldrix_loaded_library(SPNG spng ${SPNG_LINK_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_PNG)
  list(APPEND VELDRIX_FORMATS "PNG")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/png/png_reader_test.cpp)
endif()
