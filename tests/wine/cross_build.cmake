# cmake -DSOURCE_DIR= -DBINARY_DIR= -DTOOLCHAIN= -DGENERATOR= -DBUILD_TYPE= -P cross_build.cmake
# Configures and builds the Windows DLL and the wine test programs.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the cross build failed: ${status}")
endif()
# The machine is shared with other builds.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} -j 4 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the cross build failed: ${status}")
endif()
