# veldrix_format(ID NAME name SOURCES units...
#                [PKG_CONFIG modules... | FIND_PACKAGE package]
#                LOAD stems... [THIRD_PARTY names...]
#                DEBIAN_BUILD packages... DEBIAN_RUN packages...
#                WINDOWS how TESTS units...)
#
# A format read through a picture library: the option VELDRIX_WITH_<ID>, its
# reader's units, the library found as pkg-config modules (or a CMake
# package) and compiled against, and the soname of each library file
# libSTEM.so of LOAD, which the reader loads when the first file of its
# format is opened (loaded_library.cmake). Debian's packages: DEBIAN_BUILD
# to build it (the CI lists, format_packages.cmake), DEBIAN_RUN to run it.
# libveldrix-dev needs neither: the libraries are loaded, not linked.
# WINDOWS says how the Windows cross-build gets the library: NONE, it does
# not read the format there. A build with VELDRIX_THIRD_PARTY_DIR (a cross
# build: the libraries of .ci/third_party.sh, whose third_party.cmake it
# includes) links the static libraries veldrix_third_party::NAME of
# THIRD_PARTY (LOAD's stems unless given) instead of finding and loading
# them. Collected in global properties for the tests
# and the fuzzers' seeds: VELDRIX_FORMAT_NAMES, VELDRIX_FORMAT_TESTS and
# VELDRIX_FORMAT_RUN_PACKAGES.
set(VELDRIX_FORMAT_VALUES NAME FIND_PACKAGE WINDOWS)
set(VELDRIX_FORMAT_LISTS SOURCES PKG_CONFIG LOAD THIRD_PARTY DEBIAN_BUILD DEBIAN_RUN TESTS)

function(veldrix_format id)
  cmake_parse_arguments(PARSE_ARGV 1 format "" "${VELDRIX_FORMAT_VALUES}" "${VELDRIX_FORMAT_LISTS}")
  set(default ON)
  if(WIN32 AND format_WINDOWS STREQUAL "NONE")
    set(default OFF)
  endif()
  option(VELDRIX_WITH_${id} "Read ${format_NAME} pictures" ${default})
  if(NOT VELDRIX_WITH_${id})
    return()
  endif()
  list(TRANSFORM format_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  target_sources(veldrix_core PRIVATE ${format_SOURCES})
  if(VELDRIX_THIRD_PARTY_DIR)
    if(NOT format_THIRD_PARTY)
      set(format_THIRD_PARTY ${format_LOAD})
    endif()
    veldrix_link_third_party(${format_NAME} ${format_THIRD_PARTY})
  else()
    veldrix_find_and_load()
  endif()
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_WITH_${id})
  list(TRANSFORM format_TESTS PREPEND ${PROJECT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY VELDRIX_FORMAT_NAMES ${format_NAME})
  set_property(GLOBAL APPEND PROPERTY VELDRIX_FORMAT_TESTS ${format_TESTS})
  set_property(GLOBAL APPEND PROPERTY VELDRIX_FORMAT_RUN_PACKAGES ${format_DEBIAN_RUN})
endfunction()

# The library found through pkg-config (or a CMake package), compiled
# against, its files loaded when a file of the format is opened; of
# veldrix_format()'s arguments.
macro(veldrix_find_and_load)
  list(GET format_LOAD 0 first_stem)
  string(TOUPPER "${first_stem}" prefix)
  if(format_FIND_PACKAGE)
    find_package(${format_FIND_PACKAGE})
    set(found ${${format_FIND_PACKAGE}_FOUND})
    set(prefix ${format_FIND_PACKAGE})
    set(libraries ${${prefix}_LIBRARIES})
  else()
    if(PkgConfig_FOUND)
      pkg_check_modules(${prefix} IMPORTED_TARGET ${format_PKG_CONFIG})
    endif()
    set(found ${${prefix}_FOUND})
    set(libraries ${${prefix}_LINK_LIBRARIES})
  endif()
  if(NOT found)
    list(JOIN format_DEBIAN_BUILD " " build_packages)
    message(FATAL_ERROR "${format_NAME} pictures are read through ${format_PKG_CONFIG}"
                        "${format_FIND_PACKAGE}, which was not found: install Debian's "
                        "${build_packages} (and pkg-config), or configure with "
                        "-DVELDRIX_WITH_${id}=OFF to build without the ${format_NAME} reader.")
  endif()
  # Compiled against, loaded when a file of the format is opened.
  target_include_directories(veldrix_core PRIVATE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(veldrix_core PRIVATE ${${prefix}_CFLAGS_OTHER})
  foreach(stem IN LISTS format_LOAD)
    string(TOUPPER "${stem}" macro)
    veldrix_loaded_library(${macro} ${stem} ${libraries})
  endforeach()
endmacro()

# veldrix_link_third_party(NAME LIBRARIES...): links the static libraries
# veldrix_third_party::LIBRARY of the target's third_party.cmake.
function(veldrix_link_third_party name)
  foreach(library IN LISTS ARGN)
    if(NOT TARGET veldrix_third_party::${library})
      message(FATAL_ERROR "${name} pictures are read through ${library}, which "
                          "${VELDRIX_THIRD_PARTY_DIR}/third_party.cmake does not name: run "
                          "bash .ci/third_party.sh for this target first.")
    endif()
    target_link_libraries(veldrix_core PUBLIC veldrix_third_party::${library})
  endforeach()
endfunction()
