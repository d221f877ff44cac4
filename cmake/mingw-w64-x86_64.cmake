# Cross-compiles for Windows x64 with Debian's MinGW-w64 (posix threads, for std::thread and
# coroutines). Used for the libraries of the Windows prefix and for the till itself:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTALMIR_WINDOWS_PREFIX=<prefix> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix holds what was cross-built for Windows (Qt, SQLite, libsodium); the toolchain's own
# folder holds MinGW's headers and libraries. Nothing is taken from the Linux system.
set(TALMIR_WINDOWS_PREFIX "" CACHE PATH "Folder of the libraries cross-built for Windows")
if(NOT TALMIR_WINDOWS_PREFIX AND DEFINED ENV{TALMIR_WINDOWS_PREFIX_DIR})
    set(TALMIR_WINDOWS_PREFIX "$ENV{TALMIR_WINDOWS_PREFIX_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TALMIR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compiles see the same variables, so checks made inside them cross-compile too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALMIR_WINDOWS_PREFIX)
