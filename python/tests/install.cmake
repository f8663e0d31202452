# Installs the build BUILD into WORK and imports the package from there with
# PYTHON, the prefix's DIR in PYTHONPATH: the installed module gives the
# balances and the project's version, away from the build directory.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(f __init__.py __init__.pyi _types.py py.typed)
  if(NOT EXISTS ${WORK}/${DIR}/payfile/${f})
    message(FATAL_ERROR "the install lacks ${DIR}/payfile/${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK}/${DIR} ${PYTHON} -c
  "import payfile; r = payfile.balances(b'1 1 100 250\\n1 2 -50\\n2 7\\n'); print(payfile.__file__, payfile.__version__, r.egynl.tolist())"
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "${WORK}/${DIR}/payfile/__init__.py ${VERSION} [300, 0]\n")
  message(FATAL_ERROR "the installed module gave: ${out}${err}")
endif()
