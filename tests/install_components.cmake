# Installs the build BUILD into WORK twice, by default and as the component
# hello, and checks what each gives.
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
