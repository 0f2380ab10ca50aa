#include <gtest/gtest.h>

#include <cstdio>

// Each CTest entry runs a filter of its own: one that matches nothing, after
// a rename, must fail rather than pass with no test run.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter\n");
    return 1;
  }
  return status;
}
