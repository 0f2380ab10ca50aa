# tarsel_man_page(TARGET NAME): TARGET.1 made by man/man_page.cpp from the
# program's own --help, that of each subcommand and --version, and installed.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(tarsel_man_page_writer ${CMAKE_CURRENT_LIST_DIR}/../man/man_page.cpp)
endif()
function(tarsel_man_page target name)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND tarsel_man_page_writer $<TARGET_FILE:${target}> ${name} ${page}
    DEPENDS ${target} tarsel_man_page_writer VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
