# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DCONSUMER_DIR=<consumer>
#       -DGENERATOR=<generator> -DC_COMPILER=<cc> -DPKG_CONFIG=<pkg-config>
#       -P install_and_consume.cmake
# Installs the build into a scratch prefix, then builds and runs a C caller
# against it twice: found with find_package, and with pkg-config.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/by-package -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/by-package)
run(${WORK_DIR}/by-package/consumer)

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "")
file(GLOB_RECURSE pcFiles ${prefix}/*/TarselServer_c.pc)
list(LENGTH pcFiles pcCount)
if(NOT pcCount EQUAL 1)
  message(FATAL_ERROR "expected one TarselServer_c.pc under ${prefix}, found [${pcFiles}]")
endif()
get_filename_component(pcDir ${pcFiles} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcDir})
run(${PKG_CONFIG} --cflags --libs TarselServer_c)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
# Only the prefix's own directories may appear, so that nothing is picked up
# from the build tree or the system by chance.
foreach(flag IN LISTS flags)
  if(flag MATCHES "^-([IL])(.*)")
    set(kind ${CMAKE_MATCH_1})
    set(dir ${CMAKE_MATCH_2})
    string(FIND "${dir}" "${prefix}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "pkg-config names ${dir}, outside ${prefix}")
    endif()
    if(kind STREQUAL "L")
      set(libraryDir ${dir})
    endif()
  endif()
endforeach()
if(NOT libraryDir)
  message(FATAL_ERROR "pkg-config names no library directory: ${output}")
endif()
run(${C_COMPILER} -std=c99 -Wall -Werror ${CONSUMER_DIR}/../consumer.c ${flags}
  -Wl,-rpath,${libraryDir} -o ${WORK_DIR}/by-pkg-config)
run(${WORK_DIR}/by-pkg-config)
message(STATUS "installed into ${prefix}; both consumers built, linked and ran")
