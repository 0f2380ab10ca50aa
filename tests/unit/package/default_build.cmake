# cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=Ninja -P default_build.cmake
# Configures the tree as a plain `cmake -S . -B build` user does and checks
# what its default build compiles: the library, the server and the tool (and
# the writer of their man pages), and no test, benchmark, fuzzer or example, which a newcomer's first build and
# the demo's would otherwise wait for.
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR})
run(${CMAKE_COMMAND} --build ${WORK_DIR} -- -t commands all)

string(REGEX MATCHALL " -c [^ \n]+" compiled "${output}")
set(sources "")
foreach(entry IN LISTS compiled)
  string(REGEX REPLACE "^ -c " "" source "${entry}")
  file(RELATIVE_PATH source ${SOURCE_DIR} ${source})
  list(APPEND sources ${source})
  if(NOT source MATCHES "^(lib|server|cli|man)/" OR source MATCHES "^server/tests/")
    message(FATAL_ERROR "the default build compiles ${source}")
  endif()
endforeach()
foreach(needed lib/protocol/frame.cpp server/main.cpp cli/main.cpp)
  if(NOT needed IN_LIST sources)
    message(FATAL_ERROR "the default build does not compile ${needed}")
  endif()
endforeach()
