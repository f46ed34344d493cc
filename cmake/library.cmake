# libveldrix: the C interface of include/veldrix.h over the internal units
# of veldrix_core, as a shared library (libveldrix.so.1, exporting the
# veldrix_ functions only) and a static one (libveldrix.a). The internal
# code is built once, position-independent and with hidden symbols, for both.

# The header's version macros are the project's version: veldrix.h includes
# veldrix_version.h, made here in the build tree and installed beside it.
set(VELDRIX_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/veldrix_version.h.in
               ${VELDRIX_GENERATED_INCLUDE_DIR}/veldrix_version.h @ONLY)
target_include_directories(veldrix_core PUBLIC ${VELDRIX_GENERATED_INCLUDE_DIR})

set_target_properties(veldrix_core PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

set(VELDRIX_SOVERSION 1)

# WebAssembly has no shared libraries: there the static one alone.
if(NOT EMSCRIPTEN)
  add_library(libveldrix_shared SHARED)
  target_link_libraries(libveldrix_shared PRIVATE veldrix_core)
  set_target_properties(libveldrix_shared PROPERTIES
    OUTPUT_NAME veldrix
    VERSION ${PROJECT_VERSION}
    SOVERSION ${VELDRIX_SOVERSION}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
  if(WIN32)
    target_compile_definitions(libveldrix_shared PUBLIC $<BUILD_INTERFACE:VELDRIX_SHARED_BUILD>)
  else()
    # Only the veldrix_ functions leave the library, whatever the compiler
    # makes visible (the C++ runtime's inline functions, say).
    set(veldrix_version_script ${PROJECT_SOURCE_DIR}/src/lib/veldrix.map)
    target_link_options(libveldrix_shared PRIVATE
      "LINKER:--version-script=${veldrix_version_script}")
    # Every symbol found at link time; clang's sanitizer runtime leaves its
    # own for the program to bring.
    if(NOT VELDRIX_FUZZ)
      target_link_options(libveldrix_shared PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET libveldrix_shared APPEND PROPERTY LINK_DEPENDS ${veldrix_version_script})
  endif()
endif()

add_library(libveldrix_static STATIC)
target_link_libraries(libveldrix_static PRIVATE veldrix_core)
set_target_properties(libveldrix_static PROPERTIES OUTPUT_NAME veldrix)

foreach(library libveldrix_shared libveldrix_static)
  if(NOT TARGET ${library})
    continue()
  endif()
  target_include_directories(${library} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${VELDRIX_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:include>)
endforeach()

if(TARGET libveldrix_shared)
  add_library(veldrix::veldrix ALIAS libveldrix_shared)
endif()
add_library(veldrix::veldrix_static ALIAS libveldrix_static)

# The library's own benchmark: the PIX text to a write function that drops
# it, against the program writing it to /dev/null (doc/DEVELOPING.md).
if(NOT WIN32 AND NOT EMSCRIPTEN)
  add_executable(veldrix_callback_bench bench/callback_bench.c)
  target_link_libraries(veldrix_callback_bench PRIVATE libveldrix_static)
  # The static library is C++ inside.
  set_target_properties(veldrix_callback_bench PROPERTIES LINKER_LANGUAGE CXX C_STANDARD 99)
endif()
