// Permissions and shared folders, checked as an ordinary user: when the tests
// run as root the tool is started as nobody, and the scratch files belong to
// nobody. A save never hands a file to somebody else, never widens who may
// read it, and never writes where a shell redirection would be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    GiveAway(dir_.path());
    Make("in", input_, 0644);
  }

  // Hands a file to the user the tool runs as.
  static void GiveAway(const fs::path& path) {
    if (IsRoot()) {
      ASSERT_EQ(chown(path.c_str(), Nobody, Nobody), 0);
    }
  }

  void Make(const std::string& name, const Bytes& bytes, mode_t mode) {
    WriteBytes(dir_ / name, bytes, mode);
    GiveAway(dir_ / name);
  }

  Outcome RunAsUser(std::vector<std::string> args) {
    ToolRun run = RunIn(dir_.path(), std::move(args));
    run.as_nobody = true;
    return RunTool(run);
  }

  // Reads a file the test itself may not be allowed to read.
  Bytes Contents(const std::string& name) {
    fs::permissions(dir_ / name, fs::perms::owner_read, fs::perm_options::add);
    return ReadBytes(dir_ / name);
  }

  [[nodiscard]] mode_t Mode(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  ScratchDir dir_;
  const Bytes input_ = Pattern(2001);
};

TEST_F(Permissions, UnreadableInputIsRefusedAndNoOutputMade) {
  fs::permissions(dir_ / "in", static_cast<fs::perms>(0200));
  const Outcome outcome = RunAsUser({"in", "out"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: in: Permission denied\n");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

TEST_F(Permissions, ReadOnlyOutputIsRefusedAndLeftAlone) {
  const Bytes old = Pattern(10, 3);
  Make("out", old, 0444);
  for (const auto& args : {std::vector<std::string>{"in", "out"}, std::vector<std::string>{"out"}}) {
    const Outcome outcome = RunAsUser(args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: out: Permission denied\n");
    EXPECT_EQ(Contents("out"), old);
    EXPECT_EQ(Mode("out"), 0444);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
  }
}

TEST_F(Permissions, WriteOnlyOutputIsReplacedAndStaysWriteOnly) {
  Make("out", Pattern(10, 3), 0200);
  const Outcome outcome = RunAsUser({"in", "out"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(Mode("out"), 0200);
  EXPECT_EQ(Contents("out"), Converted(input_));
}

TEST_F(Permissions, ReadOnlyDirectoryRefusesANewOutput) {
  fs::permissions(dir_.path(), static_cast<fs::perms>(0555));
  const Outcome outcome = RunAsUser({"in", "new"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: new: Permission denied\n");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

// A working folder removed under the shell: said as a shell says it, and
// nothing is made.
TEST(RemovedFolder, SaysTheOutputsFolderIsNotThere) {
  const ScratchDir dir;
  WriteBytes(dir / "in", Pattern(100));
  ToolRun run = RunIn(dir.path(), {(dir / "in").string(), "out"});
  run.wrapper = {"sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$@\"", "sh"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: out: No such file or directory\n");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"in"});
}

// ----- permission bits -----

TEST_F(Permissions, ReplacedOutputKeepsItsPermissionBits) {
  for (const mode_t mode : {0604, 0640, 0600, 0755}) {
    Make("out", Pattern(5), mode);
    ASSERT_EQ(RunAsUser({"in", "out"}).exit_code, 0);
    EXPECT_EQ(Mode("out"), mode);
  }
}

TEST_F(Permissions, NewOutputGetsTheUsualModeLessTheUmask) {
  for (const mode_t mask : {0000, 0027}) {
    fs::remove(dir_ / "out");
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.as_nobody = true;
    run.umask = mask;
    ASSERT_EQ(RunTool(run).exit_code, 0);
    EXPECT_EQ(Mode("out"), 0666 & ~mask) << mask;
  }
}

// Root converting somebody else's file must not leave it owned by root.
TEST_F(Permissions, RootReplacingAFileKeepsItsOwner) {
  if (!IsRoot()) {
    GTEST_SKIP() << "only root can give a file away";
  }
  Make("out", Pattern(10, 3), 0640);
  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "out"})).exit_code, 0);
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "out").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, Nobody);
  EXPECT_EQ(info.st_gid, Nobody);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

// fchown refused (EPERM, as a file system that refuses every change of
// owner says it; injected through strace): a new file that has the old
// file's owner and group all the same replaces it; one that has not (root's
// new file, over nobody's) is no replacement, and the old file is written
// in place, which keeps its owner. Either way the run succeeds.
struct OwnerRefusal {
  const char* name;
  bool as_nobody;  // the tool runs as the output's owner; else as root
  bool replaced;   // a new file took the output's place
};

void PrintTo(const OwnerRefusal& row, std::ostream* out) { *out << row.name; }

class OwnerRefused : public Permissions, public ::testing::WithParamInterface<OwnerRefusal> {};

TEST_P(OwnerRefused, CountsAsGivenOnlyWhereTheNewFileHasItAlready) {
  const OwnerRefusal& row = GetParam();
  if (!row.as_nobody && !IsRoot()) {
    GTEST_SKIP() << "only root's new file can have another owner than the old one's";
  }
  Make("out", Pattern(10, 3), 0640);
  const ino_t inode = Inode(dir_ / "out");
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.as_nobody = row.as_nobody;
  run.wrapper = Strace({"-e", "inject=fchown,fchown32:error=EPERM"});

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(Contents("out"), Converted(input_));
  EXPECT_EQ(Inode(dir_ / "out") != inode, row.replaced) << "replaced, or written in place";
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "out").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, IsRoot() ? Nobody : getuid()) << "the output changed hands";
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Injected, OwnerRefused,
                         ::testing::Values(OwnerRefusal{"NewFileHasTheOwnerAlready", true, true},
                                           OwnerRefusal{"NewFileHasAnotherOwner", false, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
