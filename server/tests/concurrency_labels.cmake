# Read by CTest after the discovered tests: gtest_discover_tests splits a
# list of labels into separate words, so both are set here.
foreach(test IN LISTS tarsel_server_concurrency_test_TESTS)
  set_tests_properties(${test} PROPERTIES LABELS "integration;concurrency")
endforeach()
