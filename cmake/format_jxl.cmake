# The JPEG XL reader: the library it is read through, and its tests.
option(VELDRIX_WITH_JXL "Read JPEG XL pictures" ON)
if(VELDRIX_WITH_JXL)
  if(PkgConfig_FOUND)
    pkg_check_modules(JXL IMPORTED_TARGET libjxl>=0.7 libjxl_threads>=0.7)
  endif()
  if(NOT JXL_FOUND)
    message(FATAL_ERROR "libjxl 0.7 or later (libjxl and libjxl_threads, through pkg-config) was "
                        "not found: install Debian's libjxl-dev and pkg-config, or configure with "
                        "-DVELDRIX_WITH_JXL=OFF to build without the JPEG XL reader.")
  endif()
  target_sources(veldrix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/formats/jxl/jxl_reader.cpp)
  # Compiled against, loaded when a JPEG XL file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${JXL_INCLUDE_DIRS})
  target_compile_options(veldrix_core PRIVATE ${JXL_CFLAGS_OTHER})
  veldrix_loaded_library(JXL jxl ${JXL_LINK_LIBRARIES})
  veldrix_loaded_library(JXL_THREADS jxl_threads ${JXL_LINK_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_JXL)
  list(APPEND VELDRIX_FORMATS "JPEG XL")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/jxl/jxl_reader_test.cpp)
endif()
