// The test binary's main: GoogleTest's own, but for how a run ends that
// tested nothing. A run in which every test chosen was skipped exits with
// PAIRSWAP_SKIPPED_STATUS (tests/CMakeLists.txt), so that CTest
// (SKIP_RETURN_CODE) shows it skipped rather than passed; a run whose filter
// chose no test at all fails, saying so. Listing the tests
// (--gtest_list_tests) runs none and ends as GoogleTest ends it.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status != 0 || GTEST_FLAG_GET(list_tests)) {
    return status;
  }
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matched the filter: nothing was tested\n");
    return 1;
  }
  if (unit.skipped_test_count() == unit.test_to_run_count()) {
    std::fprintf(stderr, "every test chosen was skipped: nothing was tested\n");
    return PAIRSWAP_SKIPPED_STATUS;
  }
  return 0;
}
