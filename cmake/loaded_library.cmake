# The picture libraries are not linked: the program loads each one when the
# first file of its format is opened (src/formats/library.h), as loading the
# five of them and what they need at every start cost about 1.3 ms per
# process. The build still finds and compiles against them; this gives the
# core the soname of each library file, to load the one it was built with,
# and collects the files, from which packaging.cmake has dpkg-shlibdeps find
# the Debian packages that it would find of linked libraries.

find_program(VELDRIX_OBJDUMP NAMES objdump)
set_property(GLOBAL PROPERTY VELDRIX_LOADED_LIBRARY_FILES "")
target_link_libraries(veldrix_core PRIVATE ${CMAKE_DL_LIBS})

# veldrix_loaded_library(MACRO STEM LIBRARIES...): of the library files in
# LIBRARIES, the one named STEM (libSTEM.so...) gives VELDRIX_<MACRO>_SONAME.
function(veldrix_loaded_library macro stem)
  set(file "")
  foreach(candidate IN LISTS ARGN)
    get_filename_component(leaf "${candidate}" NAME)
    if(leaf MATCHES "^lib${stem}\\.so")
      set(file "${candidate}")
      break()
    endif()
  endforeach()
  if(file STREQUAL "" OR NOT VELDRIX_OBJDUMP)
    message(FATAL_ERROR "The shared library lib${stem} (in '${ARGN}') or objdump, which reads "
                        "its soname, was not found.")
  endif()
  execute_process(COMMAND ${VELDRIX_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT dump MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "The soname of ${file} cannot be read.")
  endif()
  set(soname "${CMAKE_MATCH_1}")
  target_compile_definitions(veldrix_core PRIVATE VELDRIX_${macro}_SONAME="${soname}")
  # The Debian packages depend on it as if it were linked (packaging.cmake).
  set_property(GLOBAL APPEND PROPERTY VELDRIX_LOADED_LIBRARY_FILES "${file}")
endfunction()
