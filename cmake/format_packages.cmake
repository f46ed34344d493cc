# cmake -P cmake/format_packages.cmake: prints the Debian packages that
# building the formats of cmake/formats.cmake takes, on one line, for the
# CI scripts' package lists; with -DNAMES=ON the formats' names instead,
# "PNG,JPEG,...".
include(${CMAKE_CURRENT_LIST_DIR}/format.cmake)
function(veldrix_format id)
  cmake_parse_arguments(PARSE_ARGV 1 format "" "${VELDRIX_FORMAT_VALUES}" "${VELDRIX_FORMAT_LISTS}")
  set_property(GLOBAL APPEND PROPERTY build_packages ${format_DEBIAN_BUILD})
  set_property(GLOBAL APPEND PROPERTY names ${format_NAME})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/formats.cmake)
if(NAMES)
  get_property(names GLOBAL PROPERTY names)
  list(JOIN names "," line)
else()
  get_property(packages GLOBAL PROPERTY build_packages)
  list(JOIN packages " " line)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
