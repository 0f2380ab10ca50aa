# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DCLI_DIR=<cli> -DGENERATOR=<generator>
#       -DCXX_COMPILER=<c++> -DTREE_TOOL=<the build's tarsel> -P cli_on_install.cmake
# Installs the build into a scratch prefix and builds the tarsel tool from its
# sources against that prefix alone, as a user of the installed C++ API would,
# with warnings as errors; the tool it makes must say what the build's own says.
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${CLI_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wshadow -Werror")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 4)

# The library's own headers stay in the build tree: a tool that still
# reached one would not have compiled above.
file(GLOB_RECURSE internal ${prefix}/include/protocol/* ${prefix}/include/connection/*)
if(internal)
  message(FATAL_ERROR "the install holds internal headers: ${internal}")
endif()

foreach(call "--version" "--help" "cert-info;--help" "xml-info;--help" "server-cert;--help"
    "encrypt-file;--help" "verify;--help")
  run(${WORK_DIR}/build/tarsel ${call})
  set(installed "${output}")
  run(${TREE_TOOL} ${call})
  if(NOT installed STREQUAL output)
    message(FATAL_ERROR "tarsel ${call} differs between the build and the install:\n"
      "${installed}\n---- the build's:\n${output}")
  endif()
endforeach()
file(READ ${WORK_DIR}/build/tarsel.bash installedCompletion)
run(${TREE_TOOL} --bash-completion)
if(NOT installedCompletion STREQUAL output)
  message(FATAL_ERROR "the completion script differs between the build and the install")
endif()
message(STATUS "tarsel built on the install in ${prefix} alone, and says what the build's says")
