# The zip's texts of the picture libraries linked in (the folder of
# .ci/third_party.sh, VELDRIX_THIRD_PARTY_DIR): THIRD-PARTY.txt lists each
# library, its Debian source package and version, how veldrix.exe has it
# (linked in, or a DLL beside it) and its licence file in licences/, each
# with CR LF line ends as the zip's other texts. The DLLs themselves are
# VELDRIX_WINDOWS_DLLS (CMakeLists.txt).

function(veldrix_write_crlf file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${file}" "${text}")
endfunction()

set(licences ${CMAKE_CURRENT_BINARY_DIR}/windows_licences)
file(REMOVE_RECURSE ${licences})
string(CONCAT index
  "The picture libraries of veldrix.exe, each built from Debian's source package\n"
  "of the version below. Those under the GNU LGPL are DLLs beside veldrix.exe, so\n"
  "that another build of them can take their place; the others are linked into\n"
  "veldrix.exe or into the DLL that uses them.\n"
  "Each library's licence and Debian's copyright file are in licences/.\n\n")
foreach(library IN LISTS VELDRIX_THIRD_PARTY_LIBRARIES)
  set(how "linked in")
  if(VELDRIX_THIRD_PARTY_${library}_DLL)
    get_filename_component(dll "${VELDRIX_THIRD_PARTY_${library}_DLL}" NAME)
    set(how "${dll} beside veldrix.exe")
  endif()
  string(APPEND index "${library}: ${VELDRIX_THIRD_PARTY_${library}_PACKAGE} "
                      "${VELDRIX_THIRD_PARTY_${library}_VERSION}, ${how}, "
                      "licences/${library}.txt\n")
  file(READ "${VELDRIX_THIRD_PARTY_${library}_LICENCE}" text)
  veldrix_write_crlf(${licences}/licences/${library}.txt "${text}")
endforeach()
veldrix_write_crlf(${licences}/THIRD-PARTY.txt "${index}")
install(FILES ${licences}/THIRD-PARTY.txt DESTINATION .)
install(DIRECTORY ${licences}/licences DESTINATION .)
install(FILES ${VELDRIX_WINDOWS_DLLS} DESTINATION .)
# Reconfigured when the libraries are built again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${VELDRIX_THIRD_PARTY_DIR}/third_party.cmake)
