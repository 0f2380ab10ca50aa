# Header, library, CMake package (find_package(TarselServer_c)) and pkg-config.
include(CMakePackageConfigHelpers)

install(TARGETS TarselServer_c EXPORT TarselServer_cTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/TarselServer_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TARSEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarselServer_c)
install(EXPORT TarselServer_cTargets NAMESPACE TarselServer_c:: DESTINATION ${TARSEL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarselServer_cConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarselServer_cConfig.cmake INSTALL_DESTINATION ${TARSEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarselServer_cConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarselServer_cConfig.cmake
  ${PROJECT_BINARY_DIR}/TarselServer_cConfigVersion.cmake DESTINATION ${TARSEL_CMAKE_DIR})

# The prefix is found from the .pc file's own place, so that an install
# under another prefix (cmake --install --prefix) names its own directories.
file(RELATIVE_PATH TARSEL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TARSEL_PC_TO_PREFIX "${TARSEL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/TarselServer_c.pc.in
  ${PROJECT_BINARY_DIR}/TarselServer_c.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TarselServer_c.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
