# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DCONSUMER_DIR=<consumer>
#       -DGENERATOR=<generator> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -DNM=<nm>
#       -DPKG_CONFIG=<pkg-config> -P install_and_consume.cmake
# Installs the build into a scratch prefix, then builds and runs a C caller
# and a C++ caller against it twice: found with find_package, and with
# pkg-config; and checks that a shared library on tarsel::Client exports none
# of the C library's names.
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/by-package -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/by-package)
run(${WORK_DIR}/by-package/consumer)
run(${WORK_DIR}/by-package/consumer_cpp)
run(${NM} -D --defined-only ${WORK_DIR}/by-package/libwrapper.so)
if(output MATCHES "SOF_[A-Za-z0-9]+")
  message(FATAL_ERROR "a shared library on tarsel::Client exports ${CMAKE_MATCH_0}")
endif()

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "")
# The flags of one installed module, which may name only the prefix's own
# directories, so that nothing is picked up from the build tree or the
# system by chance; sets flags and libraryDir.
function(module_flags module)
  file(GLOB_RECURSE pcFiles ${prefix}/*/${module}.pc)
  list(LENGTH pcFiles pcCount)
  if(NOT pcCount EQUAL 1)
    message(FATAL_ERROR "expected one ${module}.pc under ${prefix}, found [${pcFiles}]")
  endif()
  get_filename_component(pcDir ${pcFiles} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcDir})
  run(${PKG_CONFIG} --cflags --libs ${module})
  string(STRIP "${output}" found)
  separate_arguments(found UNIX_COMMAND "${found}")
  set(dirOfLibraries "")
  foreach(flag IN LISTS found)
    if(flag MATCHES "^-([IL])(.*)")
      set(kind ${CMAKE_MATCH_1})
      set(dir ${CMAKE_MATCH_2})
      string(FIND "${dir}" "${prefix}/" at)
      if(NOT at EQUAL 0)
        message(FATAL_ERROR "pkg-config names ${dir}, outside ${prefix}")
      endif()
      if(kind STREQUAL "L")
        set(dirOfLibraries ${dir})
      endif()
    endif()
  endforeach()
  if(NOT dirOfLibraries)
    message(FATAL_ERROR "pkg-config names no library directory for ${module}: ${output}")
  endif()
  set(flags "${found}" PARENT_SCOPE)
  set(libraryDir "${dirOfLibraries}" PARENT_SCOPE)
endfunction()

module_flags(TarselServer_c)
run(${C_COMPILER} -std=c99 -Wall -Werror ${CONSUMER_DIR}/../consumer.c ${flags}
  -Wl,-rpath,${libraryDir} -o ${WORK_DIR}/by-pkg-config)
run(${WORK_DIR}/by-pkg-config)
module_flags(tarsel_client)
run(${CXX_COMPILER} -std=c++17 -Wall -Werror ${CONSUMER_DIR}/../consumer.cpp ${flags}
  -o ${WORK_DIR}/by-pkg-config-cpp)
run(${WORK_DIR}/by-pkg-config-cpp)
message(STATUS "installed into ${prefix}; every consumer built, linked and ran")
