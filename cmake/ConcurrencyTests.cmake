# Tests whose threads are worth racing carry the label "concurrency"; the
# target tarsel_concurrency_tests builds only their executables, so that the
# ThreadSanitizer build needs nothing else. Any folder may include this file.
include_guard(GLOBAL)
include(GoogleTest)

# Discovers the tests of `target` under the label and makes the target
# depend on it.
function(tarsel_concurrency_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency)
  set_property(GLOBAL APPEND PROPERTY TARSEL_CONCURRENCY_TARGETS ${target})
endfunction()

# Made once every folder has registered its executables.
function(tarsel_define_concurrency_target)
  get_property(targets GLOBAL PROPERTY TARSEL_CONCURRENCY_TARGETS)
  add_custom_target(tarsel_concurrency_tests)
  if(targets)
    add_dependencies(tarsel_concurrency_tests ${targets})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tarsel_define_concurrency_target)
