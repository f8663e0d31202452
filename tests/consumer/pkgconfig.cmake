# Builds the README example as a project without CMake would, with pkg-config
# against the prefix that run.cmake installed (package.consumer sets it up), and
# runs it on the same small payment file.
#   cmake -DWORK=<run.cmake's scratch dir> -DLIBDIR=<library dir under the prefix>
#         -DVERSION=<project version> -DCXX=<compiler> [-DSTATIC=ON] -P pkgconfig.cmake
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

# c++ example.cpp $(pkg-config --cflags --libs payfile), with --static for a
# static libpayfile, which leaves the codecs' libraries to the program.
set(static "")
if(STATIC)
  set(static --static)
endif()
step(${PKG_CONFIG} --cflags --libs ${static} payfile)
separate_arguments(flags UNIX_COMMAND "${out}")
file(MAKE_DIRECTORY ${WORK}/pkgconfig)
step(${CXX} ${WORK}/build/example.cpp ${flags} -o ${WORK}/pkgconfig/example)

# A shared libpayfile is found without an RPATH.
set(ENV{LD_LIBRARY_PATH} ${libdir})
step(${WORK}/pkgconfig/example ${WORK}/pay.txt)
if(NOT out STREQUAL "1 300\n2 0\n3 12\n")
  message(FATAL_ERROR "the example built with pkg-config printed:\n${out}")
endif()
message(STATUS "the example, built with the flags of pkg-config, printed the balances")
