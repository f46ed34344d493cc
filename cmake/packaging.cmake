# Installation (GNUInstallDirs), the Debian packages (cpack -G DEB: veldrix,
# libveldrix1, libveldrix-dev) and, in a Windows build, the zip download
# (cpack -G ZIP).

include(GNUInstallDirs)

option(VELDRIX_GZIP_DOCS
       "Install the man pages and the change logs gzipped, as Debian packages carry them" OFF)
option(VELDRIX_PACKAGE_TEST
       "Add a test that builds the Debian packages, unpacks them and runs the installed program" OFF)
option(VELDRIX_PYTHON_PACKAGE
       "Build the Python module for the Debian package python3-veldrix (cmake/python_package.cmake)" OFF)
set(VELDRIX_PACKAGE_MAINTAINER "The veldrix project <maintainer@veldrix.example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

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
  # Three packages, one per component: veldrix (the program), libveldrix1
  # (the shared library) and libveldrix-dev (what building against it takes).

  # CMake's strip keeps the compiler's .comment section, which Debian's
  # dh_strip takes out too.
  function(veldrix_strip_comment target folder component)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/$<TARGET_FILE_NAME:${target}>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  endfunction()
  # The folders a whole install is to make (each destination and its
  # parents under the prefix that do not exist yet), noted before its first
  # file beside install_manifest.txt, so that uninstall.cmake removes them
  # again once empty. A destination added below belongs in this list.
  set(install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_INCLUDEDIR}
      ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_LIBDIR}/cmake/veldrix
      ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man3 ${CMAKE_INSTALL_DATADIR}/doc/veldrix
      ${CMAKE_INSTALL_DATADIR}/doc/libveldrix1 ${CMAKE_INSTALL_DATADIR}/doc/libveldrix-dev
      ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  if(VELDRIX_PYTHON_PACKAGE)
    list(APPEND install_folders lib/python3/dist-packages/veldrix
         ${CMAKE_INSTALL_DATADIR}/doc/python3-veldrix)
  endif()
  install(CODE "set(made \"\")
if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(made \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
endif()
foreach(folder IN ITEMS ${install_folders})
  while(NOT folder STREQUAL \".\" AND NOT folder STREQUAL \"\")
    set(place \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${folder}\")
    if(NOT EXISTS \"\${place}\")
      list(APPEND made \"\${place}\")
    endif()
    get_filename_component(folder \"\${folder}\" DIRECTORY)
  endwhile()
endforeach()
if(made)
  list(JOIN made \"\\n\" made)
  file(APPEND \"${CMAKE_BINARY_DIR}/install_folders.txt\" \"\${made}\\n\")
endif()")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake
                 @ONLY)
  install(TARGETS veldrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  veldrix_strip_comment(veldrix ${CMAKE_INSTALL_BINDIR} program)
  install(FILES ${CMAKE_SOURCE_DIR}/completion/veldrix
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT program)
  include(${CMAKE_CURRENT_LIST_DIR}/install_library.cmake)

  set(man_page ${CMAKE_SOURCE_DIR}/doc/veldrix.1)
  set(library_man_page ${CMAKE_SOURCE_DIR}/doc/veldrix.3)
  set(change_log ${CMAKE_SOURCE_DIR}/doc/changelog)
  if(VELDRIX_GZIP_DOCS)
    find_program(VELDRIX_GZIP gzip REQUIRED)
    # -n leaves out the name and time stamp, so the package is reproducible.
    add_custom_command(
      OUTPUT veldrix.1.gz veldrix.3.gz changelog.gz
      COMMAND sh -c "for f in \"$@\"; do \"$0\" -9n <\"$f\" >\"\${f##*/}.gz\" || exit; done"
              ${VELDRIX_GZIP} ${man_page} ${library_man_page} ${change_log}
      DEPENDS ${man_page} ${library_man_page} ${change_log}
      VERBATIM)
    add_custom_target(gzipped_docs ALL DEPENDS veldrix.1.gz veldrix.3.gz changelog.gz)
    set(man_page ${CMAKE_CURRENT_BINARY_DIR}/veldrix.1.gz)
    set(library_man_page ${CMAKE_CURRENT_BINARY_DIR}/veldrix.3.gz)
    set(change_log ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES ${library_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
  # man veldrix_convert and the like: links named after the functions of
  # the symbols file (the package test holds it to the header's).
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/libveldrix1.symbols library_functions
       REGEX "^ veldrix_")
  get_filename_component(library_man_name ${library_man_page} NAME)
  string(REPLACE "veldrix.3" "" man_suffix ${library_man_name})
  set(man_links ${CMAKE_BINARY_DIR}/man3_links)
  file(REMOVE_RECURSE ${man_links})
  file(MAKE_DIRECTORY ${man_links})
  foreach(function IN LISTS library_functions)
    string(REGEX REPLACE "^ (veldrix_[a-z_]+)@.*" "\\1" function "${function}")
    file(CREATE_LINK ${library_man_name} ${man_links}/${function}.3${man_suffix} SYMBOLIC)
  endforeach()
  install(DIRECTORY ${man_links}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
  # Debian wants the copyright file and change log in each package's own folder.
  foreach(component_package IN ITEMS "program;veldrix" "library;libveldrix1"
                                     "development;libveldrix-dev")
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES ${change_log} doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME veldrix)
set(CPACK_PACKAGE_VENDOR "${VELDRIX_OWNER_NOTICE}")
set(CPACK_PACKAGE_CONTACT "${VELDRIX_PACKAGE_MAINTAINER}")
string(CONCAT veldrix_description
    "veldrix reads a BMP, PNM, PNG, JPEG, WebP or TIFF picture and writes a\n"
    "PIX text file that lists every pixel as its column, its row and one gray\n"
    "level. On request it also writes the pixel lines as a CSV file and a\n"
    "grayscale copy of the picture as a BMP file. It turns photos as their EXIF\n"
    "orientation says.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert pictures into PIX files")
  set(CPACK_PACKAGE_DESCRIPTION "${veldrix_description}")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME veldrix-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program library development)
  # Each package's first description line is its own synopsis: a summary
  # set here would be put in front of all three.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME veldrix)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "convert pictures into PIX files\n${veldrix_description}")
  # The dependencies of veldrix and libveldrix1 come from dpkg-shlibdeps run
  # by the CPack project file below on the binaries and on the picture
  # libraries they load, which are not linked (loaded_library.cmake) and so
  # not seen in the binaries.
  get_property(VELDRIX_LOADED_LIBRARY_FILES GLOBAL PROPERTY VELDRIX_LOADED_LIBRARY_FILES)

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libveldrix1)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  string(CONCAT CPACK_DEBIAN_LIBRARY_DESCRIPTION
      "library converting pictures into PIX files\n${veldrix_description}\n\n"
      "This package holds the shared library libveldrix, whose C interface\n"
      "converts a file, bytes in memory or a stream to outputs named by paths\n"
      "or given to callbacks.")
  # cpack's own shlibs and dependency scan would also add a postinst and
  # postrm calling ldconfig, which Debian replaces by a trigger: the shlibs,
  # symbols and triggers files come from the build.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${VELDRIX_DEBIAN_CONTROL_DIR}/shlibs
      ${VELDRIX_DEBIAN_CONTROL_DIR}/symbols ${VELDRIX_DEBIAN_CONTROL_DIR}/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libveldrix-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "library converting pictures into PIX files - development files\n"
      "${veldrix_description}\n\n"
      "This package holds what building programs with libveldrix takes: the\n"
      "header veldrix.h, the static library, the pkg-config file veldrix.pc,\n"
      "the CMake package (find_package(veldrix)) and the manual page veldrix(3).")
  # The picture libraries are loaded at run time, by libveldrix1's library
  # and by libveldrix.a alike: building against either takes none of their
  # development files.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libveldrix1 (= ${PROJECT_VERSION}), pkgconf")
  if(VELDRIX_PYTHON_PACKAGE)
    include(${CMAKE_CURRENT_LIST_DIR}/python_package.cmake)
  endif()

  configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in
                 ${CMAKE_BINARY_DIR}/cpack_project.cmake.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/cpack_project.cmake
       INPUT ${CMAKE_BINARY_DIR}/cpack_project.cmake.in)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project.cmake)
endif()
# Directories 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELDRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE veldrix)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELDRIX_WEB_ADDRESS}")
include(CPack)
