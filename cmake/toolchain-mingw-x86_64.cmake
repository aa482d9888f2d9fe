# Cross build of the 64-bit Windows library with Debian's mingw-w64
# (package mingw-w64): cmake --preset win64, or
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SLURRYSIM_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
