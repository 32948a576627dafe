# Every CTest entry carries one cost label, so that a developer and each CI
# leg can choose by what a test needs and how long it takes:
#   quick   no root, no mount, no sweep; seconds: the conversion, the command
#           line, paths, messages, the fake-system tables
#   system  real file systems, FUSE, namespaces, strace faults, devices,
#           signals, the browsers, Wine
#   sweep   kill sweeps, the fault sweep, power cuts, fuzzing: runs of the tool
#           by the dozen
# The GoogleTest suites are labelled here by name (a suite not named below is
# `system`: it runs wherever the system tests run); the page's, Wine's, the
# power-cut and fuzz entries are labelled where they are added.
set(pairswap_quick_suites
  Swap Crc32 ByteSum WordSum UnequalPairs Lengths/SwapSizes Inputs/FileLengths
  CommandLines/ArgumentForms Windows/Starts
  ShownPaths FailureLines Posix/Utf8Paths Windows/Utf16Paths
  Posix/Splits Windows/Splits Widen TempNames LongPaths Windows/LongPaths Windows/NtPaths Windows/LinkTargets Streams
  Classification Table/SavePolicy Kinds/SavePolicy Parts/SavePolicy Table/SaveInPlace SaveInPlace Explorer/DroppedFiles Starts/StartedRuns NewFileStates Steps/NewFileOutOfOrder
  Cli CommandLines/Forms Paths/Messages BadFiles/Refusals)
set(pairswap_sweep_suites Steps/Killed Steps/KillSweep FaultSweep/Sweep)

# The label of the GoogleTest test or suite entry NAME ("Suite.Test",
# "Prefix/Suite.Test/Param" or "Suite.*"), in the variable OUT.
function(pairswap_cost_label name out)
  string(REGEX REPLACE "\\..*$" "" suite "${name}")
  # list(FIND), not if(IN_LIST): CTest reads this file without the project's
  # policies.
  list(FIND pairswap_quick_suites "${suite}" quick)
  list(FIND pairswap_sweep_suites "${suite}" sweep)
  if(quick GREATER -1)
    set(${out} quick PARENT_SCOPE)
  elseif(sweep GREATER -1)
    set(${out} sweep PARENT_SCOPE)
  else()
    set(${out} system PARENT_SCOPE)
  endif()
endfunction()

# Read by CTest after the discovered tests (TEST_INCLUDE_FILES): their names
# are in pairswap_tests_TESTS.
if(DEFINED pairswap_tests_TESTS)
  foreach(test IN LISTS pairswap_tests_TESTS)
    pairswap_cost_label("${test}" label)
    set_tests_properties("${test}" PROPERTIES LABELS ${label})
    # A kind of the fault sweep is hundreds of runs (FAT32's, through its
    # slow FUSE driver, 15 s alone on a quiet machine): more than the 60 s
    # that a discovered test is given, on a loaded two-core one.
    if(test MATCHES "^FaultSweep/")
      set_tests_properties("${test}" PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endif()
