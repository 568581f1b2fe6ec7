# Cross build of the 64-bit Windows DLL with Debian's mingw-w64
# (g++-mingw-w64-x86-64-win32):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVI_MINGW_PREFIX x86_64-w64-mingw32)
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
