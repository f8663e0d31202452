# Builds the library example of docs/library.md as a project without CMake
# would, with pkg-config against the prefix that run.cmake installed
# (package.consumer sets it up), and runs it on the same small payment file; and a program that calls
# payfile::decode, whose codecs a static libpayfile leaves to the program.
#   cmake -DWORK=<run.cmake's scratch dir> -DLIBDIR=<library dir under the prefix>
#         -DVERSION=<project version> -DCXX=<compiler> -P pkgconfig.cmake
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message("pkg-config not found: the pkg-config build of the example is skipped")
  return()
endif()

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(libdir ${WORK}/prefix/${LIBDIR})
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
step(${PKG_CONFIG} --modversion payfile)
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config gives payfile the version ${out}")
endif()

# c++ example.cpp $(pkg-config --cflags --libs payfile), as docs/library.md gives
# it: without --static, for a static libpayfile too, whose .pc names the
# codecs' libraries that it leaves to the program.
step(${PKG_CONFIG} --cflags --libs payfile)
separate_arguments(flags UNIX_COMMAND "${out}")
file(MAKE_DIRECTORY ${WORK}/pkgconfig)
step(${CXX} ${WORK}/build/example.cpp ${flags} -o ${WORK}/pkgconfig/example)

# A shared libpayfile is found without an RPATH.
set(ENV{LD_LIBRARY_PATH} ${libdir})
step(${WORK}/pkgconfig/example ${WORK}/pay.txt)
if(NOT out STREQUAL "1 300\n2 0\n3 12\n")
  message(FATAL_ERROR "the example built with pkg-config printed:\n${out}")
endif()

# A program that reads a gzip file through payfile::decode, which takes in the
# codecs' libraries, built with the same flags.
file(WRITE ${WORK}/pkgconfig/decode.cpp [=[
#include <cstdio>
#include <payfile/decode.h>

int main(int argc, char **argv) {
  payfile::input raw;
  payfile::decoded text;
  if (argc != 2 || raw.open(argv[1]) != 0 || payfile::decode(raw, text) != 0)
    return 1;
  std::printf("%s\n", text.format());
}
]=])
step(${CXX} ${WORK}/pkgconfig/decode.cpp ${flags} -o ${WORK}/pkgconfig/decode)
file(ARCHIVE_CREATE OUTPUT ${WORK}/pkgconfig/pay.txt.gz PATHS ${WORK}/pay.txt FORMAT raw
  COMPRESSION GZip)
step(${WORK}/pkgconfig/decode ${WORK}/pkgconfig/pay.txt.gz)
if(NOT out STREQUAL "gzip\n")
  message(FATAL_ERROR "the decode program built with pkg-config printed:\n${out}")
endif()
message(STATUS "the example and a program of payfile::decode, built with the flags of pkg-config, ran")
