# cmake -DOBJDUMP=<objdump> -DDLL=<dll> -DWINEARCH=win32|win64 -DHEADER=<its header>
#       [-DCOUNT=<n>] -P check_dll_exports.cmake
# Fails unless the DLL is a PE32 i386 (win32) or PE32+ x86-64 (win64) DLL
# that exports exactly the functions its header declares, under their plain
# names, and imports only from system DLLs (libstdc++ and libgcc are linked in).
include(${CMAKE_CURRENT_LIST_DIR}/../support/header_exports.cmake)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

if(WINEARCH STREQUAL "win64")
  set(format pei-x86-64)
  set(magic "020b[ \t]+\\(PE32\\+\\)")
  set(kind "PE32+ x86-64")
else()
  set(format pei-i386)
  set(magic "010b[ \t]+\\(PE32\\)")
  set(kind "PE32 i386")
endif()
set(problems "")
if(NOT dump MATCHES "file format ${format}")
  list(APPEND problems "not a ${format} file")
endif()
if(NOT dump MATCHES "Magic[ \t]+${magic}")
  list(APPEND problems "not ${kind}")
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
tarsel_matches("\n\t\\[ *[0-9]+\\] ([^\n]+)" "\\1" "\n${nameTable}" exported)
tarsel_compare_with_header(${HEADER} "${COUNT}" exported problems)

tarsel_matches("DLL Name: ([^\n]+)" "\\1" "${dump}" imports)
foreach(imported IN LISTS imports)
  string(TOLOWER "${imported}" importedLower)
  if(NOT importedLower MATCHES "^(kernel32|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    list(APPEND problems "imports from ${imported}")
  endif()
endforeach()
if(NOT imports)
  list(APPEND problems "no imports found")
endif()

list(LENGTH exported exportedCount)
tarsel_report_exports(${DLL} "${problems}"
                      "${kind} DLL, ${exportedCount} plain exports, imports ${imports}")
