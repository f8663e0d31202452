# Cross build for 64-bit Windows console programs with MinGW-w64; the tests run
# under Wine's 64-bit loader when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 is in every x86-64 processor: the compiler's baseline, no flag needed.

# Every .exe runs on its own: no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The libraries found (zlib) are linked in too: their static archives only.
# FindZLIB adds .dll.a, the import library of zlib1.dll, to the suffixes on
# Windows unless it is told to take the static one.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(PAYFILE_STATIC_DEPS ON)

# Wine runs the tests: Debian's wine64 package puts its loader, which runs
# 64-bit programs only, in /usr/lib/wine. The programs build without it; the
# project then registers no tests (see the top-level CMakeLists.txt).
find_program(PAYFILE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PAYFILE_WINE NAMES wine64)
if(PAYFILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAYFILE_WINE})
endif()
