# Cross build of the package's Windows modules with mingw-w64 (x86_64), win32 thread model: its C++
# and GCC runtime are built on the Windows thread calls every system from XP on has, where the POSIX
# model's thread library imports calls of later systems (GetTickCount64). The package's code takes
# its locks and threads from the Windows API, not from the C++ thread library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZRKV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZRKV_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZRKV_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${ZRKV_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZRKV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
