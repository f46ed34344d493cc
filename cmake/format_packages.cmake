# cmake -P cmake/format_packages.cmake: prints the Debian packages that
# building the formats of cmake/formats.cmake takes, on one line, for the
# CI scripts' package lists.
include(${CMAKE_CURRENT_LIST_DIR}/format.cmake)
function(veldrix_format id)
  cmake_parse_arguments(PARSE_ARGV 1 format "" "${VELDRIX_FORMAT_VALUES}" "${VELDRIX_FORMAT_LISTS}")
  set_property(GLOBAL APPEND PROPERTY build_packages ${format_DEBIAN_BUILD})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/formats.cmake)
get_property(packages GLOBAL PROPERTY build_packages)
list(JOIN packages " " packages)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${packages}")
