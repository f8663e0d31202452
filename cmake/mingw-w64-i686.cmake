# Cross build for 32-bit Windows console programs with MinGW-w64; the tests run
# under Wine when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(triple i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 is on every x86 machine the program targets; the reader uses it.
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")

# Every .exe runs on its own: no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The libraries found (zlib) are linked in too: their static archives only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(PAYFILE_STATIC_DEPS ON)

# Wine runs the tests. The programs build without it; the project then registers
# no tests (see the top-level CMakeLists.txt).
find_program(PAYFILE_WINE NAMES wine wine32)
if(PAYFILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAYFILE_WINE})
endif()
