# What the two mingw-w64 toolchain files share: the tools and the search
# paths of the target named by SLURRYSIM_MINGW_TRIPLE, which they set first.
set(CMAKE_SYSTEM_NAME Windows)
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
