# The JPEG reader: the library it is read through, and its tests.
option(VELDRIX_WITH_JPEG "Read JPEG pictures" ON)
if(VELDRIX_WITH_JPEG)
  # libjpeg-turbo's libjpeg API; its TurboJPEG API is not used.
  find_package(JPEG)
  if(NOT JPEG_FOUND)
    message(FATAL_ERROR "JPEG pictures are read through libjpeg, which was not found: install "
                        "Debian's libjpeg62-turbo-dev, or configure with -DVELDRIX_WITH_JPEG=OFF.")
  endif()
  target_sources(veldrix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/formats/jpeg/jpeg_reader.cpp)
  # Compiled against, loaded when a JPEG file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${JPEG_INCLUDE_DIRS})
  veldrix_loaded_library(JPEG jpeg ${JPEG_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_JPEG)
  list(APPEND VELDRIX_FORMATS "JPEG")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/jpeg/jpeg_reader_test.cpp)
endif()
