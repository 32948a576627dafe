// The fallback: an existing output is overwritten in place only where
// replacing it cannot work (the folder takes no new file or lets no name go,
// a file is mounted over the output, the old file's owner cannot be kept),
// and then keeps its owner, group and mode; room for the whole image is made
// before a byte of it changes.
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

// ----- room for the whole image, made before a byte changes -----

// An ordinary user's file in a read-only folder, written in place.
class Reserved : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : {std::pair{"in", input_}, std::pair{"out", old_}}) {
      WriteBytes(dir_ / name, bytes, 0644);
      if (IsRoot()) {
        ASSERT_EQ(chown((dir_ / name).c_str(), Nobody, NoGroup), 0);
      }
    }
    fs::permissions(dir_.path(), static_cast<fs::perms>(0555));
  }
  void TearDown() override { fs::permissions(dir_.path(), fs::perms::owner_all); }

  ScratchDir dir_;
  const Bytes input_ = Pattern(3000);
  const Bytes old_ = Pattern(1000, 4);
};

// ulimit -f 100: the image would stop at 102,400 bytes. Found out before.
TEST_F(Reserved, FileSizeLimitRefusesBeforeAByteChanges) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.as_nobody = true;
  run.file_size_limit = 100 * 1024;
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: out: File too large\n");
  EXPECT_EQ(ReadBytes(dir_ / "out"), old_);
}

// A nearly full tmpfs of 1 MiB, in a mount namespace of the run's own: the
// room is not there, and the old file stays as it was.
TEST_F(Reserved, FullDiskRefusesBeforeAByteChanges) {
  SKIP_ON_PLAIN_POSIX("space reservation");
  if (!IsRoot() || !Shell("command -v unshare setpriv >/dev/null")) {
    GTEST_SKIP() << "a private tmpfs needs root, unshare and setpriv";
  }
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  fs::create_directory(dir_ / "disk");
  ToolRun run = RunIn(dir_.path(), {});
  run.binary_for_nobody = true;
  run.wrapper = {"unshare",
                 "-m",
                 "--propagation",
                 "private",
                 "sh",
                 "-c",
                 "mount -t tmpfs -o size=1M tmpfs disk && cp out disk/out && chown 65534:65534 disk/out && "
                 "head -c 600K /dev/zero > disk/filler && chmod 555 disk && "
                 "setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\" in disk/out; "
                 "status=$?; cp disk/out after; exit $status",
                 "sh"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: disk/out: No space left on device\n");
  EXPECT_EQ(ReadBytes(dir_ / "after"), old_);
}

// ----- folders that take new names but let none go (chattr +a) -----

class AppendOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_);
    WriteBytes(folder_ / "in", input_);
    WriteBytes(folder_ / "old", old_);
    if (!IsRoot() || !Shell("chattr +a '" + folder_.string() + "' 2>/dev/null")) {
      GTEST_SKIP() << "chattr +a needs root and a file system that keeps the flag";
    }
  }
  void TearDown() override { Shell("chattr -a '" + folder_.string() + "' 2>/dev/null"); }

  ScratchDir dir_;
  const fs::path folder_ = dir_ / "log";
  const Bytes input_ = Pattern(3000);
  const Bytes old_ = Pattern(1000, 4);
};

// A new output gets its name in one step: nothing is left to remove.
TEST_F(AppendOnly, NewOutputIsNamedInOneStep) {
  SKIP_ON_PLAIN_POSIX("unnamed new files");
  const Outcome outcome = RunTool(RunIn(folder_, {"in", "new"}));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(folder_ / "new"), Converted(input_));
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"in", "new", "old"}));
}

// The old name cannot be let go: written in place, with no name made.
TEST_F(AppendOnly, ExistingOutputIsWrittenInPlaceAndNoNameIsLeft) {
  SKIP_ON_PLAIN_POSIX("append-only flags");
  const Outcome outcome = RunTool(RunIn(folder_, {"in", "old"}));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(folder_ / "old"), Converted(input_));
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"in", "old"}));
}

}  // namespace
}  // namespace pairswap::testing
