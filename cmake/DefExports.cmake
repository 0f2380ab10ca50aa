# The exports of lib/TarselServer_c.def, which the export checks and the wine
# tests read instead of a count or a list of their own.
get_filename_component(TARSEL_DEF_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../lib/TarselServer_c.def
  ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARSEL_DEF_SOURCE})

# Sets ${names_var} to the exported names and ${stacks_var} to each one's
# stack size in bytes, in the .def's order.
function(tarsel_def_exports names_var stacks_var)
  file(STRINGS ${TARSEL_DEF_SOURCE} lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*@[0-9]+")
  set(names "")
  set(stacks "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]+([A-Za-z0-9_]+)@([0-9]+).*" "\\1" name "${line}")
    string(REGEX REPLACE "^[ \t]+([A-Za-z0-9_]+)@([0-9]+).*" "\\2" stack "${line}")
    list(APPEND names ${name})
    list(APPEND stacks ${stack})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${TARSEL_DEF_SOURCE} lists no export")
  endif()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${stacks_var} ${stacks} PARENT_SCOPE)
endfunction()

# Sets ${count_var} to how many exports the .def lists.
function(tarsel_def_export_count count_var)
  tarsel_def_exports(names stacks)
  list(LENGTH names count)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()
