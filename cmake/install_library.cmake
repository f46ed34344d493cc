# The library's installation, in the components the Debian packages are made
# of: "library" (libveldrix.so.1 and its link; libveldrix1) and "development"
# (the header, libveldrix.so, libveldrix.a, veldrix.pc, the CMake package and
# the section 3 manual page; libveldrix-dev). Included by packaging.cmake.

include(CMakePackageConfigHelpers)

set(VELDRIX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/veldrix)

# find_package(veldrix) gives veldrix::veldrix (shared) and veldrix::veldrix_static.
set_target_properties(libveldrix_shared PROPERTIES EXPORT_NAME veldrix)
set_target_properties(libveldrix_static PROPERTIES EXPORT_NAME veldrix_static)

# libveldrix.a holds the objects of veldrix_core, an object library that is
# not installed; what its users link besides is what veldrix_core links:
# the loader (dl), as the picture libraries are loaded at run time.
get_target_property(static_interface libveldrix_static INTERFACE_LINK_LIBRARIES)
get_target_property(core_libraries veldrix_core LINK_LIBRARIES)
foreach(list static_interface core_libraries)
  if(NOT ${list})
    set(${list} "")
  endif()
endforeach()
set(interface "")
foreach(library IN LISTS static_interface)
  list(APPEND interface "$<BUILD_INTERFACE:${library}>")
endforeach()
foreach(library IN LISTS core_libraries)
  list(APPEND interface "$<INSTALL_INTERFACE:$<LINK_ONLY:${library}>>")
endforeach()
set_target_properties(libveldrix_static PROPERTIES INTERFACE_LINK_LIBRARIES "${interface}")
# pkg-config --static: the same libraries, and the C++ runtime the archive's
# C++ objects need when a C compiler links.
set(VELDRIX_PC_LIBS_PRIVATE "-lstdc++ -lm")
foreach(library IN LISTS core_libraries)
  if(library MATCHES "^-(l[A-Za-z0-9_]+|pthread)$")
    string(APPEND VELDRIX_PC_LIBS_PRIVATE " ${library}")  # a flag already: threads
  elseif(library MATCHES "^[A-Za-z0-9_]+$")
    string(APPEND VELDRIX_PC_LIBS_PRIVATE " -l${library}")
  else()
    message(FATAL_ERROR "veldrix.pc has no -l flag for ${library}: name it here")
  endif()
endforeach()

# A library need not be executable: Debian wants 0644.
install(TARGETS libveldrix_shared EXPORT veldrix_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
                COMPONENT library NAMELINK_COMPONENT development)
veldrix_strip_comment(libveldrix_shared ${CMAKE_INSTALL_LIBDIR} library)
install(TARGETS libveldrix_static EXPORT veldrix_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# CMake strips programs and shared libraries only; the archive loses its
# debugging sections as Debian's dh_strip would take them, keeping the
# symbol table a link needs.
install(CODE "if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                          --remove-section=.note --enable-deterministic-archives
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:libveldrix_static>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/include/veldrix.h ${VELDRIX_GENERATED_INCLUDE_DIR}/veldrix_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)

# The CMake package; the static target's link interface names no other
# package's target, so its config file looks nothing up.
install(EXPORT veldrix_targets NAMESPACE veldrix:: FILE veldrixTargets.cmake
        DESTINATION ${VELDRIX_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/veldrixConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/veldrixConfig.cmake
                              INSTALL_DESTINATION ${VELDRIX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/veldrixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/veldrixConfig.cmake ${CMAKE_BINARY_DIR}/veldrixConfigVersion.cmake
        DESTINATION ${VELDRIX_CMAKE_PACKAGE_DIR} COMPONENT development)

# veldrix.pc is written when installed, with the prefix of that install.
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_pc.cmake.in ${CMAKE_BINARY_DIR}/install_pc.cmake
               @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install_pc.cmake COMPONENT development)

# The Debian control files of libveldrix1: its shlibs and symbols files, and
# the trigger that runs ldconfig once per dpkg run instead of a postinst.
set(VELDRIX_DEBIAN_CONTROL_DIR ${CMAKE_BINARY_DIR}/debian/libveldrix1)
file(WRITE ${VELDRIX_DEBIAN_CONTROL_DIR}/shlibs
     "libveldrix ${PROJECT_VERSION_MAJOR} libveldrix1 (>= ${PROJECT_VERSION})\n")
file(WRITE ${VELDRIX_DEBIAN_CONTROL_DIR}/triggers "activate-noawait ldconfig\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/libveldrix1.symbols
               ${VELDRIX_DEBIAN_CONTROL_DIR}/symbols COPYONLY)
