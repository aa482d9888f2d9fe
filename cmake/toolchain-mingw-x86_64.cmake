# Cross build of the 64-bit Windows library with Debian's mingw-w64
# (package mingw-w64): cmake --preset win64, or
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(SLURRYSIM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SLURRYSIM_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SLURRYSIM_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${SLURRYSIM_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${SLURRYSIM_MINGW_TRIPLE}-dlltool)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SLURRYSIM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
