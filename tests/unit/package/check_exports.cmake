# cmake -DNM=<nm> -DLIBRARY=<lib.so> -DHEADER=<its header> [-DCOUNT=<n>] -P check_exports.cmake
# Fails unless the shared library's defined dynamic symbols are exactly the
# functions its header declares, besides the few the linker always adds.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed: ${status}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(exported "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
  set(name "${CMAKE_MATCH_2}")
  if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    list(APPEND exported "${name}")
  endif()
endforeach()

set(problems "")
include(${CMAKE_CURRENT_LIST_DIR}/../../support/header_exports.cmake)
tarsel_compare_with_header(${HEADER} "${COUNT}" exported problems)
list(LENGTH exported exportedCount)
tarsel_report_exports(${LIBRARY} "${problems}" "exactly the ${exportedCount} declared functions")
