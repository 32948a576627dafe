// Replacing the output, against the built binary: a new file takes the
// old one's name, the old file is not disturbed on the way (its other links,
// a reader's lease), links on the way to the output stay links, and an
// output that is another hard link of the input is replaced like any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// The input's file with three names (in, link, third): the name that gets
// the image is a new file, and the other two keep the old content, still
// one file between them. As output, a link of the input is an output like
// any other; in place, through any of its names, that name alone changes
// (docs/pairswap.1).
struct HardLinkCase {
  const char* name;
  std::vector<std::string> args;
  std::string converted;                     // the name that gets the image
  std::pair<std::string, std::string> kept;  // the names that keep the old content
};

class HardLinked : public Faults, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinked, OnlyTheNamedLinkGetsTheImage) {
  const HardLinkCase& c = GetParam();
  fs::create_hard_link(dir_ / "in", dir_ / "link");
  fs::create_hard_link(dir_ / "in", dir_ / "third");
  const ino_t old_file = Inode(dir_ / "in");
  const std::set<std::string> names = dir_.Names();

  const Outcome outcome = RunTool(RunIn(dir_.path(), c.args));

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadBytes(dir_ / c.converted), Converted(input_));
  EXPECT_NE(Inode(dir_ / c.converted), old_file) << c.converted << " was overwritten, not replaced";
  EXPECT_EQ(fs::hard_link_count(dir_ / c.converted), 1U);
  for (const std::string& kept : {c.kept.first, c.kept.second}) {
    EXPECT_EQ(ReadBytes(dir_ / kept), input_) << kept;
    EXPECT_EQ(Inode(dir_ / kept), old_file) << kept;
    EXPECT_EQ(fs::hard_link_count(dir_ / kept), 2U) << kept;
  }
  EXPECT_EQ(dir_.Names(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Links, HardLinked,
    ::testing::Values(HardLinkCase{"OutputIsALinkOfTheInput", {"in", "link"}, "link", {"in", "third"}},
                      HardLinkCase{"InPlaceThroughALink", {"link"}, "link", {"in", "third"}},
                      HardLinkCase{"InPlaceThroughTheFirstName", {"in"}, "in", {"link", "third"}}),
    [](const auto& info) { return std::string(info.param.name); });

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
