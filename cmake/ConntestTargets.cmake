# Build settings shared by every target of the project, as interface targets that each target
# links, rather than options set for the whole directory tree.

# The strict set applies to our code only: Qt's and the ODBC headers come in as system headers
# (imported targets), which the compiler does not warn about. The test preset makes every warning
# an error; a release build only shows them.
option(CONNTEST_WERROR "Treat compiler warnings as errors" OFF)
add_library(conntest_warnings INTERFACE)
target_compile_options(conntest_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  $<$<BOOL:${CONNTEST_WERROR}>:-Werror>)

add_library(conntest_sanitizers INTERFACE)
if(CONNTEST_SANITIZE)
  target_compile_options(conntest_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(conntest_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(CONNTEST_TSAN)
  target_compile_options(conntest_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(conntest_sanitizers INTERFACE -fsanitize=thread)
endif()

# With Clang the libraries carry libFuzzer's coverage, for the fuzz targets.
if(CONNTEST_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(conntest_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Every library, program, test and benchmark of ours.
function(conntest_defaults target)
  target_link_libraries(${target} PRIVATE conntest_warnings conntest_sanitizers)
endfunction()

# Publishes the headers of the library in the folder NAME beside this call, and only those, as
# "NAME/Header.h": the include path is a folder of the build tree that holds a link named NAME to
# the library's folder. A library then finds another library's headers only by linking it, so the
# build refuses an include that crosses the layering.
function(conntest_publish_headers target name)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${name})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
