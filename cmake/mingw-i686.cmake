# Cross build for 32-bit Windows with MinGW-w64:
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TARSEL_MINGW_TRIPLET i686-w64-mingw32)
set(TARSEL_MINGW_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
