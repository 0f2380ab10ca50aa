# Cross build for 32-bit Windows with MinGW-w64:
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TARSEL_MINGW_TRIPLET i686-w64-mingw32)
# The posix thread model gives the C++ library its std::mutex (GoogleTest
# needs it); the DLL links its runtime statically, winpthread included, so it
# imports no MinGW DLL either way. The plain names are the fallback where the
# distribution ships only one variant.
find_program(CMAKE_C_COMPILER NAMES ${TARSEL_MINGW_TRIPLET}-gcc-posix ${TARSEL_MINGW_TRIPLET}-gcc
  REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARSEL_MINGW_TRIPLET}-g++-posix ${TARSEL_MINGW_TRIPLET}-g++
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARSEL_MINGW_TRIPLET}-windres)
find_program(CMAKE_DLLTOOL NAMES ${TARSEL_MINGW_TRIPLET}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TARSEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TARSEL_WINE NAMES wine)
if(TARSEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSEL_WINE})
endif()
