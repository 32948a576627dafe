# Read by CTest when it starts (TEST_INCLUDE_FILES), in an emulated build:
# one CTest entry for each suite of the test binary, named "Suite.*", which
# runs the whole suite in one process. Set by the including file: `binary`,
# `emulator`, the command that runs it (a list), and `skipped_status`, the
# binary's status when every test it ran skipped: a suite is shown skipped
# only then, never when some of its tests passed or failed beside a skip.
execute_process(COMMAND ${emulator} ${binary} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  # The listing failed: one entry that fails, and says so.
  add_test(pairswap_tests.NOT_LISTED ${emulator} ${binary} --gtest_list_tests)
  set_tests_properties(pairswap_tests.NOT_LISTED PROPERTIES LABELS quick)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with a dot, before any
  # comment ("  # TypeParam = ..."); its tests' lines are indented. Each entry
# gets its suite's cost label (labels.cmake, included before this file).
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    add_test("${suite}.*" ${emulator} ${binary} "--gtest_filter=${suite}.*")
    pairswap_cost_label("${suite}.*" label)
    set_tests_properties("${suite}.*" PROPERTIES SKIP_RETURN_CODE ${skipped_status} TIMEOUT 600 LABELS ${label})
  endif()
endforeach()
