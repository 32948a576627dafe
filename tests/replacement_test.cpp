// Replacing the output, against the built binary: a new file takes the
// old one's name, the old file is not disturbed on the way (its other links,
// a reader's lease), and links on the way to the output stay links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// Another program holding a read lease on the old output (a file server, an
// indexer) is not disturbed: the old file is never opened for writing when
// it is replaced, so the lease is not broken and the run does not wait.
TEST_F(Faults, ReplacementBreaksNoLeaseOnTheOldFile) {
  const int held = open((dir_ / "out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const auto ignored = signal(SIGIO, SIG_IGN);  // a lease break is signalled to its holder
  if (fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
    close(held);
    signal(SIGIO, ignored);
    GTEST_SKIP() << "no lease could be taken here";
  }
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = {"timeout", "20"};  // a broken lease would hold the run for 45 s

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(fcntl(held, F_GETLEASE), F_RDLCK) << "the lease was broken";
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  fcntl(held, F_SETLEASE, F_UNLCK);
  close(held);
  signal(SIGIO, ignored);
}

// ----- what is replaced -----

// An ordinary user's own file in the user's own folder is replaced by a new
// file, not overwritten: the inode changes, other hard links keep the old
// content.
TEST_F(Faults, OwnFileIsReplacedByANewFile) {
  fs::create_hard_link(dir_ / "out", dir_ / "other-link");
  const ino_t before = Inode(dir_ / "out");
  if (IsRoot()) {
    fs::permissions(dir_.path(), static_cast<fs::perms>(0777));
    ASSERT_EQ(chown((dir_ / "out").c_str(), Nobody, NoGroup), 0);
  }
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.as_nobody = true;
  ASSERT_EQ(RunTool(run).exit_code, 0);
  EXPECT_NE(Inode(dir_ / "out"), before);
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(ReadBytes(dir_ / "other-link"), old_output_);
}

// Every name below the folder, with its sub-folders' names before their own.
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(entry.path().lexically_relative(dir).string());
  }
  return names;
}

// An output, or an input saved in place, reached through symbolic links:
// every link stays a link, the file at the end of them gets the image, and
// nothing else appears.
struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
  std::vector<std::string> args;
  std::string target;  // the file that gets the image
};

class ThroughLinks : public Faults, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ThroughLinks, EveryLinkStaysAndItsTargetGetsTheImage) {
  const LinkCase& links = GetParam();
  fs::create_directory(dir_ / "sub");
  WriteBytes(dir_ / "sub" / "image", Pattern(3));
  for (const auto& [link, held] : links.links) {
    fs::create_symlink(held == "ABSOLUTE-in" ? (dir_ / "in").string() : held, dir_ / link);
  }
  std::set<std::string> names = Tree(dir_.path());
  names.insert(links.target);

  const Outcome outcome = RunTool(RunIn(dir_.path(), links.args));

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  for (const auto& [link, held] : links.links) {
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
  }
  EXPECT_EQ(ReadBytes(dir_ / links.target), Converted(input_));
  EXPECT_EQ(Tree(dir_.path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ThroughLinks,
    ::testing::Values(
        // relative links, each to its own folder, one leading to the other
        LinkCase{"Chain", {{"sub/near", "image"}, {"far", "sub/near"}}, {"in", "far"}, "sub/image"},
        LinkCase{"InPlaceAbsolute", {{"link", "ABSOLUTE-in"}}, {"link"}, "in"},
        LinkCase{"Dangling", {{"link", "made"}}, {"in", "link"}, "made"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairswap::testing
