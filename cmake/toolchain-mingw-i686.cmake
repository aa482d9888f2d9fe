# Cross build of the 32-bit Windows library with Debian's mingw-w64
# (package mingw-w64): cmake --preset win32, or
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SLURRYSIM_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
