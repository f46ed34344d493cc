# The GIF reader: the library it is read through, and its tests.
option(VELDRIX_WITH_GIF "Read GIF pictures" ON)
if(VELDRIX_WITH_GIF)
  # giflib has no pkg-config file: CMake's own module finds it.
  find_package(GIF 5)
  if(NOT GIF_FOUND)
    message(FATAL_ERROR "giflib 5 was not found: install Debian's libgif-dev, or configure with "
                        "-DVELDRIX_WITH_GIF=OFF to build without the GIF reader.")
  endif()
  target_sources(veldrix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/formats/gif/gif_reader.cpp)
  # Compiled against, loaded when a GIF file is opened (loaded_library.cmake).
  target_include_directories(veldrix_core PRIVATE ${GIF_INCLUDE_DIRS})
  veldrix_loaded_library(GIF gif ${GIF_LIBRARIES})
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_GIF)
  list(APPEND VELDRIX_FORMATS "GIF")
  list(APPEND VELDRIX_FORMAT_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/formats/gif/gif_reader_test.cpp)
endif()
