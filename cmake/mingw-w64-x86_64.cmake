# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers (the posix
# threads flavour, which GoogleTest's threading needs). Tests run under Wine:
# VELDRIX_WINE names the wine64 program (found on the PATH when empty).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Nothing of the build machine's own libraries or packages may leak in.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in: the .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(VELDRIX_WINE "" CACHE FILEPATH "wine64 program that runs the Windows executables")
if(NOT VELDRIX_WINE)
  find_program(VELDRIX_WINE_FOUND NAMES wine64 wine)
  if(VELDRIX_WINE_FOUND)
    set(VELDRIX_WINE "${VELDRIX_WINE_FOUND}" CACHE FILEPATH
        "wine64 program that runs the Windows executables" FORCE)
  endif()
endif()
if(VELDRIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VELDRIX_WINE}")
endif()
