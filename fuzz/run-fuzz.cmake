# cmake -DFOUND=folder -DCOMMAND=fuzzer;args... -P run-fuzz.cmake
# Runs a libFuzzer target with the folder it writes new inputs into emptied first: the inputs it
# runs are then the corpus of the sources and the mutations of its fixed seed, the same at every
# run, whatever an earlier run found.
file(REMOVE_RECURSE ${FOUND})
file(MAKE_DIRECTORY ${FOUND})
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${COMMAND}: ${result}")
endif()
