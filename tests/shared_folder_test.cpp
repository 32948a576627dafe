// Shared folders (sticky, world-writable): what another user planted there
// is not followed or written; the user's own link is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <functional>

#include <cstdlib>
#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// Runs the tool as root on an output name in a sticky, world-writable folder: an entry that nobody
// created there must be refused, a link that root made must be followed. SetUp builds that folder
// beside a private one with a victim file, and skips both tests without root. For the refusals the
// parameter's function plants the entry first, and both folders are then checked for changes.
struct Planted {
  const char* name;
  std::function<bool(const fs::path& entry, const fs::path& victim)> plant;
};

class SharedFolder : public ::testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    if (!IsRoot()) {
      GTEST_SKIP() << "planting files as another user needs root";
    }
    // nobody has to pass through this folder to reach `shared`.
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
    fs::create_directory(dir_ / "shared");
    // The umask cuts the mode that create_directory gives, so the write bits for others are set
    // separately. 01000 is the sticky bit: an entry can be removed or renamed only by its owner,
    // the folder's owner or root.
    fs::permissions(dir_ / "shared", static_cast<fs::perms>(01777));
    fs::create_directory(dir_ / "private");
    WriteBytes(dir_ / "private" / "victim", victim_, 0644);
    WriteBytes(dir_ / "in", Pattern(321));
  }

  [[nodiscard]] std::set<std::string> Shared() const { return Names(dir_ / "shared"); }

  ScratchDir dir_;
  const Bytes victim_ = Pattern(99, 5);
};

// As root, with the entry planted by nobody; the kernel's own protection is
// off on many machines, so the tool must not rely on it.
TEST_P(SharedFolder, RefusesWhatAnotherUserPlanted) {
  const fs::path entry = dir_ / "shared" / "entry";
  ASSERT_TRUE(AsNobody([&] { return GetParam().plant(entry, dir_ / "private" / "victim"); }));
  // Taken after the planting, so the set includes the entry: a leftover temporary file or a
  // removed entry would show in the comparison at the end.
  const auto names = Shared();
  ToolRun run = RunIn(dir_.path(), {"in", "shared/entry"});
  run.wrapper = {"timeout", "10"};  // a FIFO must not block the run

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: shared/entry: Permission denied\n");
  EXPECT_EQ(ReadBytes(dir_ / "private" / "victim"), victim_);
  // A dangling link that was followed would create `made` here, which the victim's unchanged bytes
  // would not reveal.
  EXPECT_EQ(Names(dir_ / "private"), std::set<std::string>{"victim"});
  EXPECT_FALSE(fs::exists(dir_ / "private" / "made"));
  EXPECT_EQ(Shared(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SharedFolder,
    ::testing::Values(Planted{"LinkToRootsFile",
                              [](const fs::path& entry, const fs::path& victim) {
                                return symlink(victim.c_str(), entry.c_str()) == 0;
                              }},
                      Planted{"DanglingLinkIntoRootsFolder",
                              [](const fs::path& entry, const fs::path& victim) {
                                return symlink((victim.parent_path() / "made").c_str(), entry.c_str()) == 0;
                              }},
                      Planted{"RegularFile",
                              [](const fs::path& entry, const fs::path&) {
                                const int fd = open(entry.c_str(), O_CREAT | O_WRONLY, 0666);
                                return fd >= 0 && close(fd) == 0;
                              }},
                      Planted{"Fifo", [](const fs::path& entry,
                                         const fs::path&) { return mkfifo(entry.c_str(), 0666) == 0; }}),
    [](const auto& info) { return info.param.name; });

// Root's own link there is followed as anywhere else.
TEST_F(SharedFolder, OwnLinkIsFollowed) {
  // SetUp lets only root get this far, so the link belongs to root, and the converted input must
  // land in its target.
  fs::create_symlink(dir_ / "private" / "victim", dir_ / "shared" / "mine");
  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "shared/mine"})).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "private" / "victim"), Converted(Pattern(321)));
}

}  // namespace
}  // namespace pairswap::testing
