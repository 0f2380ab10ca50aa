# The Windows DLL: TarselServer_c.dll exporting exactly the names of
# lib/TarselServer_c.def, undecorated, plus an import library made from the
# same file so that callers compiled against the header link by those names.
set(TARSEL_DEF_FILE ${PROJECT_SOURCE_DIR}/lib/TarselServer_c.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # x64 has one calling convention and no @N decoration: the same list with
  # the suffixes dropped.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARSEL_DEF_FILE})
  file(READ ${TARSEL_DEF_FILE} exportList)
  string(REGEX REPLACE "(\n  SOF_[A-Za-z0-9_]+)@[0-9]+" "\\1" exportList "${exportList}")
  set(TARSEL_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/TarselServer_c.def)
  file(WRITE ${TARSEL_DEF_FILE} "${exportList}")
endif()

# The version resource, from the project's version; windres compiles it.
enable_language(RC)
math(EXPR TARSEL_DLL_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
configure_file(${PROJECT_SOURCE_DIR}/lib/api/version.rc.in
  ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)
target_sources(TarselServer_c PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)

# getaddrinfo and the rest of the Windows Sockets 2 headers.
target_compile_definitions(tarsel_objects PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)

set_target_properties(TarselServer_c PROPERTIES
  PREFIX ""
  IMPORT_PREFIX "lib"
  LINK_DEPENDS ${TARSEL_DEF_FILE})
target_link_libraries(TarselServer_c PRIVATE ws2_32)
# -static keeps libstdc++, libgcc and any threading runtime inside the DLL;
# what remains to import are system DLLs.
target_link_options(TarselServer_c PRIVATE
  -static
  -Wl,--kill-at
  -Wl,--no-undefined
  -Wl,--disable-stdcall-fixup
  ${TARSEL_DEF_FILE})

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool
    dlltool REQUIRED)
endif()
# The linker's own import library would name the exports with their @N, which
# the DLL does not have after --kill-at; dlltool's keeps the decorated symbols
# for callers and imports the plain names.
add_custom_command(TARGET TarselServer_c POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${TARSEL_DEF_FILE}
          --dllname TarselServer_c.dll --output-lib $<TARGET_LINKER_FILE:TarselServer_c>
  VERBATIM)

install(TARGETS TarselServer_c
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/TarselServer_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# For an MSVC import library: lib /def:TarselServer_c.def (docs/windows.md).
install(FILES ${TARSEL_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
