# A server-backed test executable run a second time over TLS: with
# TARSEL_TEST_TRANSPORT=tls the server fixture also listens for TLS and
# opens every session there, so the whole suite shows that nothing after the
# open differs. Any folder may include this file.
include_guard(GLOBAL)
include(GoogleTest)

function(tarsel_tests_over_tls target)
  gtest_discover_tests(${target} TEST_PREFIX "tls/" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT TARSEL_TEST_TRANSPORT=tls LABELS "integration;tls")
endfunction()
