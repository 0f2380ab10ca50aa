# cmake -DOBJDUMP=<objdump> -DDLL=<dll> -DHEADER=<TarselServer_c.h> -P check_dll_exports.cmake
# Fails unless the DLL is a PE32 i386 DLL that exports exactly the functions
# the header declares, under their plain names, and imports only from
# system DLLs.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

set(problems "")
if(NOT dump MATCHES "file format pei-i386")
  list(APPEND problems "not an i386 PE file")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  list(APPEND problems "not PE32")
endif()
# IMAGE_FILE_DLL is bit 0x2000 of the characteristics.
if(dump MATCHES "\nCharacteristics 0x([0-9a-fA-F]+)")
  math(EXPR isDll "0x${CMAKE_MATCH_1} & 0x2000")
  if(isDll EQUAL 0)
    list(APPEND problems "characteristics 0x${CMAKE_MATCH_1} lack the DLL flag")
  endif()
else()
  list(APPEND problems "no characteristics")
endif()

# The name table lists one "[ n] name" line per export.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" names "${dump}")
set(nameTable "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" exportLines "\n${nameTable}")
set(exported "")
foreach(line IN LISTS exportLines)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/header_exports.cmake)
tarsel_compare_with_header(${HEADER} exported problems)

string(REGEX MATCHALL "DLL Name: [^\n]+" importLines "${dump}")
set(imports "")
foreach(line IN LISTS importLines)
  string(REGEX REPLACE "DLL Name: " "" imported "${line}")
  list(APPEND imports "${imported}")
  string(TOLOWER "${imported}" importedLower)
  if(NOT importedLower MATCHES "^(kernel32|ws2_32|msvcrt|ucrtbase|ntdll|user32|advapi32|api-ms-win-[a-z0-9-]+)\\.dll$")
    list(APPEND problems "imports from ${imported}")
  endif()
endforeach()
if(NOT imports)
  list(APPEND problems "no imports found")
endif()

if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "${DLL}:\n  ${problems}")
endif()
list(LENGTH exported exportedCount)
message(STATUS "${DLL}: PE32 i386 DLL, ${exportedCount} plain exports, imports ${imports}")
