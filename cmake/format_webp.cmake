# The WebP reader: the library it is read through, and its tests.
option(VELDRIX_WITH_WEBP "Read WEBP pictures" ON)
if(VELDRIX_WITH_WEBP)
  if(PkgConfig_FOUND)
    pkg_check_modules(WEBP IMPORTED_TARGET libwebp libwebpdemux)
  endif()
  if(NOT WEBP_FOUND)
    message(FATAL_ERROR "libwebp (libwebp and libwebpdemux, through pkg-config) was not found: "
                        "install Debian's libwebp-dev and pkg-config, or configure with "
                        "-DVELDRIX_WITH_WEBP=OFF to build without the WebP reader.")
  endif()
  target_sources(veldrix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/formats/webp/webp_reader.cpp)
  # Compiled against, loaded when a WebP file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${WEBP_INCLUDE_DIRS})
  target_compile_options(veldrix_core PRIVATE ${WEBP_CFLAGS_OTHER})
  veldrix_loaded_library(WEBP webp ${WEBP_LINK_LIBRARIES})
  veldrix_loaded_library(WEBPDEMUX webpdemux ${WEBP_LINK_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_WEBP)
  list(APPEND VELDRIX_FORMATS "WebP")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/webp/webp_reader_test.cpp)
endif()
