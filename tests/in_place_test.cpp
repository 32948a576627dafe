// The fallback: an existing output is overwritten in place only where
// replacing it cannot work (the folder takes no new file, a file is mounted
// over the output, the old file's owner cannot be kept), and then keeps its
// owner, group and mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// No new entry can be made, so the writable file is overwritten where it is.
TEST(ReadOnlyFolder, StillTakesAWritableOutput) {
  const ScratchDir dir;
  const Bytes input = Pattern(2001);
  for (const auto& [name, bytes] : {std::pair{"in", input}, std::pair{"out", Pattern(ImageSize + 100, 3)}}) {
    WriteBytes(dir / name, bytes, 0644);  // the old output is longer than an image
    if (IsRoot()) {
      ASSERT_EQ(chown((dir / name).c_str(), Nobody, NoGroup), 0);
    }
  }
  if (IsRoot()) {
    ASSERT_EQ(chown(dir.path().c_str(), Nobody, NoGroup), 0);
  }
  fs::permissions(dir.path(), static_cast<fs::perms>(0555));
  for (const auto& [args, result] : {std::pair{std::vector<std::string>{"in", "out"}, "out"},
                                     std::pair{std::vector<std::string>{"in"}, "in"}}) {
    ToolRun run = RunIn(dir.path(), args);
    run.as_nobody = true;
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(ReadBytes(dir / result), Converted(input));
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in", "out"}));
}

// A folder daemon:users 0775 with daemon's fw.bin (0660), saved by nobody as
// a member of users: the file keeps its owner, group and mode, and only its
// content changes (written in place, as the file cannot be given away).
TEST(SharedGroup, SomebodyElsesFileKeepsItsOwnerGroupAndMode) {
  if (!IsRoot()) {
    GTEST_SKIP() << "making files of other users needs root";
  }
  for (const auto& args : {std::vector<std::string>{"in", "fw.bin"}, std::vector<std::string>{"fw.bin"}}) {
    const ScratchDir scratch;
    const fs::path dir = scratch / "team";
    fs::create_directory(dir);
    ASSERT_EQ(chown(dir.c_str(), Daemon, Users), 0);
    fs::permissions(dir, static_cast<fs::perms>(0775));
    fs::permissions(scratch.path(), static_cast<fs::perms>(0755));
    const Bytes input = Pattern(777);
    WriteBytes(dir / "in", input, 0644);
    WriteBytes(dir / "fw.bin", args.size() == 1 ? input : Pattern(55, 4), 0660);
    ASSERT_EQ(chown((dir / "fw.bin").c_str(), Daemon, Users), 0);

    ToolRun run = RunIn(dir, args);
    run.as_nobody = true;
    run.groups = {Users};
    const Outcome outcome = RunTool(run);

    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    struct stat info {};
    ASSERT_EQ(stat((dir / "fw.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Daemon);
    EXPECT_EQ(info.st_gid, Users);
    EXPECT_EQ(info.st_mode & 07777, 0660U);
    EXPECT_EQ(ReadBytes(dir / "fw.bin"), Converted(input));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"fw.bin", "in"}));
  }
}

// A file mounted over the output (docker run -v ./rom.bin:/data/rom.bin)
// cannot be renamed over: it is written in place. The mount lives in a mount
// namespace of the run's own, so it goes with the run whatever happens.
TEST(BindMount, OutputMountedOverIsWrittenInPlace) {
  if (!IsRoot() || !Shell("command -v unshare >/dev/null")) {
    GTEST_SKIP() << "bind mounts need root and unshare";
  }
  const ScratchDir dir;
  const Bytes input = Pattern(4444);
  WriteBytes(dir / "in", input);
  WriteBytes(dir / "rom.bin", Pattern(10, 1));
  WriteBytes(dir / "host.bin", Pattern(20, 2));
  ToolRun run = RunIn(dir.path(), {"in", "rom.bin"});
  run.wrapper = {
      "unshare", "-m", "--propagation", "private", "sh", "-c", "mount --bind host.bin rom.bin && exec \"$@\"",
      "sh"};

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir / "host.bin"), Converted(input));
  EXPECT_EQ(ReadBytes(dir / "rom.bin"), Pattern(10, 1));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"host.bin", "in", "rom.bin"}));
}

}  // namespace
}  // namespace pairswap::testing
