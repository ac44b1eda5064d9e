# Cross-builds for 64-bit Windows with Debian's mingw-w64. The -posix
# compilers: the win32 thread model has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARDEX_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VARDEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARDEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VARDEX_MINGW_PREFIX}-windres)

# The cross compiler's own tree, and what CMAKE_PREFIX_PATH names (a Qt built
# for mingw-w64 by scripts/build-qt-mingw.sh).
set(CMAKE_FIND_ROOT_PATH /usr/${VARDEX_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no compiler runtime DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
