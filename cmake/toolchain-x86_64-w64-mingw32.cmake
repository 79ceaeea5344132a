# Cross build of the package's Windows modules with mingw-w64 (x86_64), POSIX thread model: its C++
# library has std::mutex and std::thread, which the win32 model of GCC 12 lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZRKV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZRKV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZRKV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZRKV_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZRKV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
