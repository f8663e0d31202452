# Installs the built project into a fresh prefix, builds the consumer project
# against it, and once more from the source tree by add_subdirectory, and runs
# both examples on a small payment file.
#   cmake -DBUILD=<build dir> -DSOURCE=<source dir> -DWORK=<scratch dir> -P run.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
# The installed headers are exactly the public ones: the units' and payfile/.
file(GLOB_RECURSE headers RELATIVE ${WORK}/prefix/include/payfile ${WORK}/prefix/include/payfile/*)
list(SORT headers)
set(public egyenlegek.h felsorolo.h infile.h payfile/balance.h payfile/decode.h payfile/failure.h
  payfile/input.h payfile/linefile.h payfile/members.h payfile/piece.h payfile/zip.h)
if(NOT headers STREQUAL public)
  message(FATAL_ERROR "installed headers: ${headers}; the public ones: ${public}")
endif()
step(${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${WORK}/build
     -DCMAKE_PREFIX_PATH=${WORK}/prefix -DREADME=${SOURCE}/docs/library.md -DCMAKE_BUILD_TYPE=Release)
step(${CMAKE_COMMAND} --build ${WORK}/build)
# No build type given (nor in the environment): the parent's stays empty.
step(${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_TYPE
     ${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${WORK}/subdir
     -DPAYFILE_SOURCE=${SOURCE} -DREADME=${SOURCE}/docs/library.md)
file(STRINGS ${WORK}/subdir/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  message(FATAL_ERROR "the add_subdirectory consumer has the build type \"${build_type}\"")
endif()
step(${CMAKE_COMMAND} --build ${WORK}/subdir)

file(WRITE ${WORK}/pay.txt "1 1 100 250\n1 2 -50\n2 7\n3 1 12.50 8\n")
foreach(kind build subdir)
  step(${WORK}/${kind}/example ${WORK}/pay.txt)
  if(NOT out STREQUAL "1 300\n2 0\n3 12\n")
    message(FATAL_ERROR "the ${kind} example printed:\n${out}")
  endif()
  step(${WORK}/${kind}/hello)
  if(NOT out STREQUAL "the consumer's hello\n")
    message(FATAL_ERROR "the ${kind} consumer's own hello printed:\n${out}")
  endif()
endforeach()
message(STATUS "the example, built from the installed package and by add_subdirectory, printed the balances")
