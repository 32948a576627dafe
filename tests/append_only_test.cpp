// A new output in an append-only folder: no name is made that could not go
// again, or the name left is said.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/image.hpp"
#include "support/append_only.hpp"
#include "support/private_mounts.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

struct NewInAppendOnly {
  const char* name;
  std::vector<std::string> wrapper;
  const char* linux_error;  // nullptr: made, in one step
};

void PrintTo(const NewInAppendOnly& row, std::ostream* out) { *out << row.name; }

class AppendOnlyNew : public ::testing::TestWithParam<NewInAppendOnly> {};

// Where a new file can have no name until it is the output, it gets its
// name in one step; elsewhere no name is made that could not go again. The
// plain POSIX build cannot see the flag: the name it leaves is said.
TEST_P(AppendOnlyNew, LeavesNoNameUnsaid) {
  const NewInAppendOnly& row = GetParam();
  if (const std::string missing = WithoutProcMissing(); !row.wrapper.empty() && !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const ScratchDir dir;
  const Bytes input = Pattern(3000);
  WriteBytes(dir / "in", input);
  const AppendOnlyFlag flag(dir.path());
  if (!flag.set()) {
    GTEST_SKIP() << AppendOnlyMissing;
  }
  ToolRun run = RunIn(dir.path(), {"in", "new"});
  run.wrapper = row.wrapper;

  const Outcome outcome = RunTool(run);

  if (PlainPosixBuild) {
    const std::string said =
        "pairswap: new: Operation not permitted; this new file beside the output could not be removed: ";
    EXPECT_EQ(outcome.exit_code, 1);
    ASSERT_TRUE(outcome.err.starts_with(said)) << outcome.err;
    std::string left = outcome.err.substr(said.size());
    left.pop_back();
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in", left}));
  } else if (row.linux_error != nullptr) {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, std::string("pairswap: new: ") + row.linux_error + "\n");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in"}));
  } else {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(ReadBytes(dir / "new"), Converted(input));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in", "new"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AppendOnlyNew,
    ::testing::Values(NewInAppendOnly{"WithProc", {}, nullptr},
                      NewInAppendOnly{
                          "WithoutProc", WithoutProc(),
                          "the folder is append-only, and a new file cannot be made there without a name"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
