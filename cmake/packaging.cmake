# Installation (GNUInstallDirs), the Debian package (cpack -G DEB) and, in a
# Windows build, the zip download (cpack -G ZIP).

include(GNUInstallDirs)

option(VELDRIX_GZIP_DOCS
       "Install the man page and the change log gzipped, as Debian packages carry them" OFF)
option(VELDRIX_PACKAGE_TEST
       "Add a test that builds the Debian package, unpacks it and runs the installed program" OFF)
set(VELDRIX_PACKAGE_MAINTAINER "The veldrix project <maintainer@veldrix.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

if(WIN32)
  # The zip holds one folder with the program and its texts side by side.
  install(TARGETS veldrix RUNTIME DESTINATION .)
  # CR LF line ends, so that Notepad and its like show them as lines.
  find_program(VELDRIX_GROFF groff REQUIRED DOC "groff that renders the manual page as text")
  set(windows_texts README.txt COPYRIGHT.txt MANUAL.txt)
  add_custom_command(
    OUTPUT ${windows_texts}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VELDRIX_GROFF} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DOUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/windows_texts.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/copyright
            ${CMAKE_SOURCE_DIR}/doc/veldrix.1 ${CMAKE_SOURCE_DIR}/cmake/windows_texts.cmake
    VERBATIM)
  add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
  list(TRANSFORM windows_texts PREPEND ${CMAKE_CURRENT_BINARY_DIR}/)
  install(FILES ${windows_texts} DESTINATION .)
else()
  install(TARGETS veldrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(man_page ${CMAKE_SOURCE_DIR}/doc/veldrix.1)
  set(change_log ${CMAKE_SOURCE_DIR}/doc/changelog)
  if(VELDRIX_GZIP_DOCS)
    find_program(VELDRIX_GZIP gzip REQUIRED)
    # -n leaves out the name and time stamp, so the package is reproducible.
    add_custom_command(
      OUTPUT veldrix.1.gz changelog.gz
      COMMAND sh -c "\"$0\" -9n <\"$1\" >veldrix.1.gz && \"$0\" -9n <\"$2\" >changelog.gz"
              ${VELDRIX_GZIP} ${man_page} ${change_log}
      DEPENDS ${man_page} ${change_log}
      VERBATIM)
    add_custom_target(gzipped_docs ALL DEPENDS veldrix.1.gz changelog.gz)
    set(man_page ${CMAKE_CURRENT_BINARY_DIR}/veldrix.1.gz)
    set(change_log ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${change_log} doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME veldrix)
set(CPACK_PACKAGE_VENDOR "${VELDRIX_OWNER_NOTICE}")
set(CPACK_PACKAGE_CONTACT "${VELDRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert pictures into PIX files")
set(CPACK_PACKAGE_DESCRIPTION
    "veldrix reads a BMP, PNM, PNG, JPEG, WebP or TIFF picture and writes a\n"
    "PIX text file that lists every pixel as its column, its row and one gray\n"
    "level. On request it also writes the pixel lines as a CSV file and a\n"
    "grayscale copy of the picture as a BMP file. It turns photos as their EXIF\n"
    "orientation says.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME veldrix-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
# Directories 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELDRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELDRIX_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The picture libraries are loaded, not linked (loaded_library.cmake):
# dpkg-shlibdeps does not see them, so their packages are named here.
get_property(VELDRIX_LOADED_PACKAGES GLOBAL PROPERTY VELDRIX_LOADED_PACKAGES)
list(JOIN VELDRIX_LOADED_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
