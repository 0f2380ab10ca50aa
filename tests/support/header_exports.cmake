# Shared by the export checks of both libraries, on Linux and Windows.

# Sets ${out_var} to the list of what `replacement` makes of each match of
# `pattern` in `text`: the names a listing or a header holds.
function(tarsel_matches pattern replacement text out_var)
  string(REGEX MATCHALL "${pattern}" matches "${text}")
  set(found "")
  foreach(match IN LISTS matches)
    string(REGEX REPLACE "${pattern}" "${replacement}" item "${match}")
    list(APPEND found "${item}")
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Appends to ${problems_var} unless the names in ${exported_var} are exactly
# the functions that HEADER declares (SOF_ under TARSEL_CALL, tarsel_ under
# TARSEL_CDECL). A COUNT, where given, is how many the header must declare,
# so a declaration the pattern misses cannot shrink both lists alike.
function(tarsel_compare_with_header header count exported_var problems_var)
  set(exported ${${exported_var}})
  set(problems ${${problems_var}})
  file(READ ${header} text)
  tarsel_matches("TARSEL_(CALL|CDECL)[ \n]+((SOF|tarsel)_[A-Za-z0-9_]+)\\(" "\\2" "${text}" declared)
  list(LENGTH declared declaredCount)
  if(count AND NOT declaredCount EQUAL count)
    list(APPEND problems "${header} declares ${declaredCount} functions, not ${count}")
  elseif(NOT declared)
    list(APPEND problems "${header} declares no function")
  endif()
  list(SORT exported)
  list(SORT declared)
  if(NOT exported STREQUAL declared)
    set(missing ${declared})
    if(exported)
      list(REMOVE_ITEM missing ${exported})
    endif()
    set(extra ${exported})
    if(declared)
      list(REMOVE_ITEM extra ${declared})
    endif()
    list(APPEND problems "exports differ from ${header}: missing [${missing}], extra [${extra}]")
  endif()
  set(${problems_var} "${problems}" PARENT_SCOPE)
endfunction()

# Fails the check with every problem of `subject`, one a line, or says `summary`.
function(tarsel_report_exports subject problems summary)
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "${subject}:\n  ${problems}")
  endif()
  message(STATUS "${subject}: ${summary}")
endfunction()
