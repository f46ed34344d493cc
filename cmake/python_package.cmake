# python3-veldrix: the Python module of python/ for Debian's python3, its
# extension built here (with the package's flags) against the static
# library, so that it loads no libveldrix.so. Included by packaging.cmake
# when VELDRIX_PYTHON_PACKAGE is on.

find_package(Python3 3.9 COMPONENTS Interpreter Development.Module REQUIRED)
Python3_add_library(veldrix_python MODULE WITH_SOABI ${CMAKE_SOURCE_DIR}/python/src/veldrix/_veldrix.c)
target_link_libraries(veldrix_python PRIVATE libveldrix_static)
# libveldrix.a is C++ inside: linked with the C++ runtime.
set_target_properties(veldrix_python PROPERTIES OUTPUT_NAME _veldrix LINKER_LANGUAGE CXX
                      C_VISIBILITY_PRESET hidden)

set(python_folder lib/python3/dist-packages/veldrix)
install(TARGETS veldrix_python LIBRARY DESTINATION ${python_folder} COMPONENT python)
veldrix_strip_comment(veldrix_python ${python_folder} python)
install(FILES ${CMAKE_SOURCE_DIR}/python/src/veldrix/__init__.py
              ${CMAKE_SOURCE_DIR}/python/src/veldrix/_veldrix.pyi
              ${CMAKE_SOURCE_DIR}/python/src/veldrix/py.typed
        DESTINATION ${python_folder} COMPONENT python)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-veldrix)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Its dependencies: these, and dpkg-shlibdeps' on the module and on the
# picture libraries it loads (cpack_project.cmake.in).
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(VELDRIX_PYTHON_MODULE_FILE "$<TARGET_FILE:veldrix_python>")
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module converting pictures into PIX files and gray levels\n"
    "${veldrix_description}\n\n"
    "This package holds the Python 3 module veldrix: convert(), to_pix(), and\n"
    "open() for a picture's gray levels as a numpy array or row by row.")
# The extension is built for this Python version's ABI alone.
math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
set(python_depends
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~)"
    "python3 (<< ${Python3_VERSION_MAJOR}.${python_next})")
list(JOIN python_depends ", " VELDRIX_PYTHON_DEPENDS)
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-numpy)
list(APPEND CPACK_COMPONENTS_ALL python)
install(FILES ${change_log} doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-veldrix
        COMPONENT python)
