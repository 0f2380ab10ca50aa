# Cross build for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TARSEL_MINGW_TRIPLET x86_64-w64-mingw32)
# Debian's wine64 package has the 64-bit loader outside PATH.
set(TARSEL_MINGW_WINE wine64 /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
