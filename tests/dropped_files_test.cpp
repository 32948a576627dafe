// The run's wiring, driven through the fake system: two files dropped on the
// tool at once are refused before any file is touched.
#include <gtest/gtest.h>

#include "fake/fake_system.hpp"
#include "run.hpp"

namespace pairswap::testing {
namespace {

struct Drop {
  const char* name;
  bool started_by_drop;
  bool output_exists;
  bool same_file;
  bool refused;
};

class DroppedFiles : public ::testing::TestWithParam<Drop> {};

TEST_P(DroppedFiles, AreRefusedBeforeAnyFileIsTouched) {
  const Drop& drop = GetParam();
  const ScratchDir dir;
  WriteBytes(dir / "a.bin", Pattern(10));
  Disk disk;
  // FakeOutput reports Holds::Image only when the bytes put in place equal these, so this must be
  // the conversion of the same ten-byte pattern written to a.bin.
  disk.image = Converted(Pattern(10));
  FakeSystem system(disk);
  system.started_by_drop = drop.started_by_drop;
  system.output_exists = drop.output_exists;
  system.same_file = drop.same_file;
  const Path input = (dir / "a.bin").native();
  // No b.bin is created: the fake's find calls ignore the path, and output_exists stands in for
  // the file.
  const Path output = Widen("b.bin");
  const Path program = Widen("pairswap");
  // The pointers borrow from the three Paths above, which must outlive the run.
  const PathChar* argv[] = {program.c_str(), input.c_str(), output.c_str()};

  const int status = RunConverter(3, argv, system);

  if (drop.refused) {
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(system.errors ==
                Widen("pairswap: b.bin: two files were dropped at once; drop one file at a time\n"));
    EXPECT_TRUE(system.held_console) << "the message must stay readable";
    // Both find calls of the fake set this flag first, even when they then fail, so false shows
    // that neither was reached.
    EXPECT_FALSE(disk.find_asked) << "the output was looked at for writing";
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(system.errors.empty());
    EXPECT_EQ(disk.holds, Holds::Image);
  }
}

// Each later row changes one fact of the first, so refusal takes a drop, an existing output and
// two different files together.
INSTANTIATE_TEST_SUITE_P(Explorer, DroppedFiles,
                         ::testing::Values(Drop{"TwoExistingFiles", true, true, false, true},
                                           Drop{"OutputMissing", true, false, false, false},
                                           Drop{"SameFileTwice", true, true, true, false},
                                           Drop{"FromAPrompt", false, true, false, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
