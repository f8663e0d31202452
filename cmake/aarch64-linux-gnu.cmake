# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); the tests run under qemu-user when it is there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++ REQUIRED)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})

# The cross C library lives in /usr/${triple}; the arm64 builds of other
# libraries (zlib, libzstd), where installed, in the multiarch directories.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically, as the Windows build is: it then needs no
# loader or libraries under qemu-user, where the cross C library's (in
# /usr/${triple}) and the multiarch one's (/lib/${triple}, which libc6:arm64
# brings with zlib1g-dev:arm64) must not be mixed; and it starts sooner there.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The codecs' libraries' static archives, then (cmake/PayfileCodecLibraries.cmake):
# the platform's search takes a shared library first, whatever this file says.
set(PAYFILE_STATIC_DEPS ON)

# qemu-user runs the tests, the program's loader and libraries taken from the
# cross C library's directory. The programs build without it; the project then
# registers no tests (see the top-level CMakeLists.txt).
find_program(PAYFILE_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(PAYFILE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAYFILE_QEMU} -L /usr/${triple})
endif()
