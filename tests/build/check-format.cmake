# cmake -DCLANG_FORMAT=... -DSTYLE=.clang-format -DROOT=folder [-DFILES=a;b] -P check-format.cmake
# Fails when clang-format would change any C++ file under ROOT's src, tests, bench and fuzz
# folders (or the FILES given), and names each place.
if(NOT FILES)
  file(GLOB_RECURSE FILES LIST_DIRECTORIES false
       ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp
       ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp ${ROOT}/fuzz/*.h ${ROOT}/fuzz/*.cpp)
endif()
list(LENGTH FILES count)
if(count EQUAL 0)
  message(FATAL_ERROR "check-format: no sources found under ${ROOT}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --style=file:${STYLE} --dry-run -Werror ${FILES}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "check-format: run clang-format -i on the files named above")
endif()
message(STATUS "check-format: ${count} files formatted")
