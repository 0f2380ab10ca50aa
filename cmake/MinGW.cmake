# What both MinGW-w64 toolchain files share; each sets TARSEL_MINGW_TRIPLET
# and TARSEL_MINGW_WINE (the wine that runs its programs) first.
set(CMAKE_SYSTEM_NAME Windows)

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

find_program(TARSEL_WINE NAMES ${TARSEL_MINGW_WINE})
if(TARSEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSEL_WINE})
endif()
