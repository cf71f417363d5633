# cmake -DLAYER=name -DDEPS=folder -DFORBID=regex;... [-DBUILD=folder -DTARGET=target]
#       -P check-layers.cmake
# Fails when an object of the layer included, in whatever spelling, a header that a forbidden
# regular expression matches. It reads the headers the compiler really opened, from the
# dependency files (*.o.d) it wrote beside the objects in DEPS, so no spelling of an include and
# no header reached through another escapes it. With TARGET it first builds that target.
if(TARGET)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
                  RESULT_VARIABLE built OUTPUT_QUIET)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "check-layers: ${TARGET} does not build")
  endif()
endif()
file(GLOB_RECURSE depfiles LIST_DIRECTORIES false ${DEPS}/*.o.d)
list(LENGTH depfiles count)
if(count EQUAL 0)
  message(FATAL_ERROR "check-layers: no dependency files in ${DEPS}; build first")
endif()
set(found "")
foreach(depfile IN LISTS depfiles)
  file(READ ${depfile} text)
  string(REGEX REPLACE "[ \t\r\n\\\\]+" ";" headers "${text}")
  foreach(header IN LISTS headers)
    foreach(pattern IN LISTS FORBID)
      if(header MATCHES "${pattern}")
        get_filename_component(object ${depfile} NAME_WLE)
        string(APPEND found "  ${object} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "check-layers: ${LAYER} includes a layer it must not know:\n${found}")
endif()
message(STATUS "check-layers: ${LAYER}: ${count} objects include nothing of a layer above")
