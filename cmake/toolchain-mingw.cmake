# What the two Windows cross builds share, with Debian's mingw-w64 for
# ORVI_MINGW_PREFIX (set by toolchain-mingw32.cmake or toolchain-mingw64.cmake,
# which include this file).
set(CMAKE_SYSTEM_NAME Windows)

# The -win32 variants use Win32 threads, so the runtime needs no
# libwinpthread DLL next to ours.
set(CMAKE_C_COMPILER ${ORVI_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ORVI_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${ORVI_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${ORVI_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built here run under wine.
find_program(ORVI_WINE wine)
if(ORVI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVI_WINE})
endif()
