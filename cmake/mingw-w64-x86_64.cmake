# Cross-building for 64-bit Windows with mingw-w64 (Debian:
# g++-mingw-w64-x86-64-posix). The programs are linked statically, so that
# they need only KERNEL32.dll and msvcrt.dll; the tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DBT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DBT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DBT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DBT_MINGW_PREFIX}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${DBT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows test programs through scripts/wine_run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run)
