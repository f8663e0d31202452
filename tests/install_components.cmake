# Installs the build BUILD into WORK: by default, as the component hello, and
# under /usr/local as the README has it; and checks what each gives.
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/default
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(f ${BINDIR}/balances ${MANDIR}/man1/balances.1 ${DATADIR}/bash-completion/completions/balances)
  if(NOT EXISTS ${WORK}/default/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()
if(EXISTS ${WORK}/default/${BINDIR}/hello)
  message(FATAL_ERROR "the default install puts hello on the PATH")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/hello --component hello
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/hello/${BINDIR}/hello)
  message(FATAL_ERROR "the component hello does not install hello")
endif()

# Under /usr/local, as the README installs it (staged with DESTDIR): the man
# page where man looks, and the Python module where Debian's Python looks.
set(root ${WORK}/root)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
  ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr/local RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS ${root}/usr/local/${MANDIR}/man1/balances.1)
  message(FATAL_ERROR "an install under /usr/local lacks ${MANDIR}/man1/balances.1")
endif()
find_program(MANPATH_PROGRAM manpath)
if(MANPATH_PROGRAM)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MANPATH ${MANPATH_PROGRAM}
    OUTPUT_VARIABLE manpath OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE ":" ";" manpath "${manpath}")
  if(NOT /usr/local/${MANDIR} IN_LIST manpath)
    message(FATAL_ERROR "man does not look in /usr/local/${MANDIR}: ${manpath}")
  endif()
endif()
file(GLOB module RELATIVE ${root} ${root}/usr/local/lib/python3*/*/payfile/__init__.py)
if(module AND EXISTS /usr/bin/python3)
  get_filename_component(module_dir /${module} DIRECTORY)
  get_filename_component(module_dir ${module_dir} DIRECTORY)
  execute_process(COMMAND /usr/bin/python3 -c "import sys; print(';'.join(sys.path))"
    OUTPUT_VARIABLE python_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT module_dir IN_LIST python_path)
    message(FATAL_ERROR "Debian's Python does not look in ${module_dir}: ${python_path}")
  endif()
endif()
