# The picture libraries are not linked: the program loads each one when the
# first file of its format is opened (src/formats/library.h), as loading the
# five of them and what they need at every start cost about 1.3 ms per
# process. The build still finds and compiles against them; this gives the
# core the soname of each library file, to load the one it was built with,
# and collects the Debian package dependencies that dpkg-shlibdeps, which
# sees only linked libraries, no longer finds (packaging.cmake adds them).

find_program(VELDRIX_OBJDUMP NAMES objdump)
set_property(GLOBAL PROPERTY VELDRIX_LOADED_PACKAGES "")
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
  # The package of the library file and the dependency its shlibs file
  # gives for this soname, where dpkg knows them.
  get_filename_component(real "${file}" REALPATH)
  find_program(VELDRIX_DPKG_QUERY NAMES dpkg-query)
  if(VELDRIX_DPKG_QUERY AND soname MATCHES "^(.+)\\.so\\.([^.]+)")
    set(shlibs_key "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
    execute_process(COMMAND ${VELDRIX_DPKG_QUERY} -S "${real}" OUTPUT_VARIABLE owner
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
      set(package "${CMAKE_MATCH_1}")
      set(depends "${package}")
      foreach(shlibs "${package}${CMAKE_MATCH_2}.shlibs" "${package}.shlibs")
        if(EXISTS "/var/lib/dpkg/info/${shlibs}")
          file(STRINGS "/var/lib/dpkg/info/${shlibs}" lines)
          foreach(line IN LISTS lines)
            string(FIND "${line}" "${shlibs_key}" at)
            if(at EQUAL 0)
              string(LENGTH "${shlibs_key}" skip)
              string(SUBSTRING "${line}" ${skip} -1 depends)
            endif()
          endforeach()
          break()
        endif()
      endforeach()
      set_property(GLOBAL APPEND PROPERTY VELDRIX_LOADED_PACKAGES "${depends}")
    endif()
  endif()
endfunction()
