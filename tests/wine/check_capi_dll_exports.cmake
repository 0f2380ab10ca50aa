# cmake -DOBJDUMP=<objdump> -DDLL=<tarsel.dll> -DHEADER=<tarsel/tarsel.h>
#       -P check_capi_dll_exports.cmake
# Fails unless tarsel.dll exports exactly the functions its header declares,
# under their plain names, and imports only from system DLLs.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

# The name table lists one "[ n] name" line per export.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" names "${dump}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" exportLines "\n${CMAKE_MATCH_1}")
set(exported "")
foreach(line IN LISTS exportLines)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()

set(problems "")
include(${CMAKE_CURRENT_LIST_DIR}/../support/capi_header_exports.cmake)
tarsel_compare_with_capi_header(${HEADER} exported problems)

# libstdc++ and libgcc are linked in: what is left to import is the system's.
string(REGEX MATCHALL "DLL Name: [^\n]+" importLines "${dump}")
foreach(line IN LISTS importLines)
  string(REGEX REPLACE "DLL Name: " "" imported "${line}")
  string(TOLOWER "${imported}" imported)
  if(NOT imported MATCHES "^(kernel32|msvcrt|ws2_32|ucrtbase|api-ms-win-.*)\\.dll$")
    list(APPEND problems "imports ${imported}")
  endif()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "${DLL}:\n  ${problems}")
endif()
list(LENGTH exported exportedCount)
message(STATUS "${DLL}: exactly the ${exportedCount} declared functions")
