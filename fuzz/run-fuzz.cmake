# cmake -DFOUND=folder -P run-fuzz.cmake -- FUZZER ARGS...
# Runs a libFuzzer target with the folder it writes new inputs into emptied first: the inputs it
# runs are then the corpus of the sources and the mutations of its fixed seed, the same at every
# run, whatever an earlier run found.
set(command "")
set(take OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(take)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(take ON)
  endif()
endforeach()
# Without address randomisation, so that no branch that depends on where something lies makes
# one run's coverage, and so the inputs it keeps, differ from the next one's.
execute_process(COMMAND setarch -R true RESULT_VARIABLE norandom OUTPUT_QUIET ERROR_QUIET)
if(norandom EQUAL 0)
  list(PREPEND command setarch -R)
endif()
file(REMOVE_RECURSE ${FOUND})
file(MAKE_DIRECTORY ${FOUND})
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzz target failed: ${result}")
endif()
