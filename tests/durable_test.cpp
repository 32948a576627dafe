// What makes a save durable, against the built binary under strace: the new
// image is flushed before a name leads to it, again under its final name
// where the file system needs that, and the folder after the rename.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/mount.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// What the power-cut test found of the file system that holds `folder`, as
// it records its findings (tests/powercut/behaviours.txt): whether a file
// flushed while it had no name keeps its length once named, and whether the
// folder's flush carries a rename. Neither for a file system it lists not.
struct FileSystemFacts {
  bool keeps_length = false;
  bool carries_rename = false;
};

FileSystemFacts FactsOf(const fs::path& folder) {
  struct statfs info {};
  EXPECT_EQ(statfs(folder.c_str(), &info), 0) << folder;
  std::ifstream findings(PAIRSWAP_POWERCUT_FINDINGS);
  EXPECT_TRUE(findings) << PAIRSWAP_POWERCUT_FINDINGS << " cannot be read";
  std::string line;
  while (std::getline(findings, line)) {
    std::istringstream words(line);
    std::string name;
    std::string type;
    std::string keeps_length;
    std::string carries_rename;
    if (line.starts_with("#") || !(words >> name >> type >> keeps_length >> carries_rename)) {
      continue;
    }
    if (std::stoul(type, nullptr, 16) == static_cast<unsigned long>(info.f_type)) {
      return {keeps_length == "yes", carries_rename == "yes"};
    }
  }
  return {};
}

// The new image is on disk before any name leads to it, and the folder is
// flushed after its name is final. Where the file system may lose a length
// that was flushed without a name, or does not carry a rename in the
// folder's flush, the file is flushed again once it has its final name. A
// flush of the whole file system (syncfs) counts for both. Whatever else the
// run calls. (That vfat needs the flush under the final name is shown by the
// power-cut test, on the kernel's own driver.)
void ExpectFlushedBeforeNamedAndFolderAfter(const std::vector<Call>& calls, const fs::path& folder) {
  const std::string dir = fs::canonical(folder).string();
  const auto file_flush = [&dir](const Call& call) {
    return call.ok &&
           (call.name == "syncfs" || ((call.name == "fsync" || call.name == "fdatasync") && call.on != dir));
  };
  const auto folder_flush = [&dir](const Call& call) {
    return call.ok &&
           (call.name == "syncfs" || ((call.name == "fsync" || call.name == "fdatasync") && call.on == dir));
  };
  const auto first = std::find_if(calls.begin(), calls.end(), IsNaming);
  const auto last = std::find_if(calls.rbegin(), calls.rend(), IsNaming);
  ASSERT_NE(last, calls.rend()) << "the new file never took the output's name";
  const auto named = last.base() - 1;
  EXPECT_TRUE(named->ok) << named->name;
  EXPECT_NE(std::find_if(calls.begin(), first, file_flush), first)
      << "the new image was not flushed before a name led to it";
  const FileSystemFacts facts = FactsOf(folder);
  const bool unnamed = std::any_of(calls.begin(), calls.end(), IsLink);
  if (!facts.carries_rename || (unnamed && !facts.keeps_length)) {
    EXPECT_NE(std::find_if(named, calls.end(), file_flush), calls.end())
        << "the new image was not flushed again under its final name";
  }
  EXPECT_NE(std::find_if(named, calls.end(), folder_flush), calls.end()) << "the folder was not flushed last";
}

const char* const NamingAndFlushing = "fsync,fdatasync,syncfs,link,linkat,rename,renameat,renameat2";

class Durable : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Durable, FlushesTheImageBeforeItIsNamedAndTheFolderAfterTheRename) {
  const ScratchDir logs;
  ToolRun run = RunIn(dir_.path(), GetParam());
  run.wrapper = TraceTo(logs / "trace", NamingAndFlushing, {"-y"});
  ASSERT_EQ(RunTool(run).exit_code, 0);
  ExpectFlushedBeforeNamedAndFolderAfter(CallsOn(logs / "trace"), dir_.path());
}

INSTANTIATE_TEST_SUITE_P(Forms, Durable, ::testing::ValuesIn(SaveForms), SaveFormName);

// ext2 and ext3 share ext4's magic number (statfs), but the power-cut test
// shows ext4 alone: on them the new file is flushed again under its final
// name, as on a file system not known; on ext4 it is flushed only before it
// is named, and the folder after. Each on a loop image of its own, mounted
// as what it is.
struct ExtMount {
  Medium medium;
  bool flushed_again;  // the new file flushed after the rename
};

void PrintTo(const ExtMount& row, std::ostream* out) { *out << row.medium.name; }

class ExtFamily : public ::testing::TestWithParam<ExtMount> {};

TEST_P(ExtFamily, OnlyExt4CountsOnExt4sFlushes) {
  SKIP_ON_PLAIN_POSIX("the file systems' behaviours");
  const ExtMount& row = GetParam();
  const MountedImage mounted(row.medium);
  if (!mounted.missing().empty()) {
    GTEST_SKIP() << mounted.missing();
  }
  const ScratchDir logs;
  const Bytes input = Pattern(5000);
  WriteBytes(mounted.dir() / "in", input);
  WriteBytes(mounted.dir() / "out", Pattern(10, 2), 0644);
  ToolRun run = RunIn(mounted.dir(), {"in", "out"});
  run.wrapper = TraceTo(logs / "trace", NamingAndFlushing, {"-y"});

  const Outcome outcome = RunTool(run);

  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(mounted.dir() / "out"), Converted(input));
  const std::vector<Call> calls = CallsOn(logs / "trace");
  ExpectFlushedBeforeNamedAndFolderAfter(calls, mounted.dir());
  const std::string dir = fs::canonical(mounted.dir()).string();
  const auto named = std::find_if(calls.rbegin(), calls.rend(), IsNaming).base();
  const bool again = std::any_of(named, calls.end(), [&dir](const Call& call) {
    return call.ok && (call.name == "fsync" || call.name == "fdatasync") && call.on != dir;
  });
  EXPECT_EQ(again, row.flushed_again) << "the new file flushed again under its final name";
}

INSTANTIATE_TEST_SUITE_P(
    Mounted, ExtFamily,
    ::testing::Values(ExtMount{{"ext2", "mkfs.ext2 -q IMAGE", "mount -t ext2 DEVICE DIR", "16M"}, true},
                      ExtMount{{"ext3", "mkfs.ext3 -q IMAGE", "mount -t ext3 DEVICE DIR", "16M"}, true},
                      ExtMount{{"ext4", "mkfs.ext4 -q IMAGE", "mount -t ext4 DEVICE DIR", "16M"}, false}),
    [](const auto& info) { return std::string(info.param.medium.name); });

// A folder whose file system cannot flush it (fsync: EINVAL) leaves its
// whole file system to be flushed. Linux does (syncfs) and exits 0; plain
// POSIX has no call that says such a flush was made (sync() only schedules
// the writes), so the save there must not say the new image is on disk.
TEST(FolderThatCannotBeFlushed, IsMadeDurableOrTheSaveSaysItMayNotBe) {
  const ScratchDir dir;
  const Bytes input = Pattern(5000);
  WriteBytes(dir / "in", input);
  WriteBytes(dir / "out", Pattern(10, 2), 0644);
  ToolRun run = RunIn(dir.path(), {"in", "out"});
  run.wrapper = Strace({"-P", dir.path().string(), "-e", "inject=fsync,fdatasync:error=EINVAL"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(ReadBytes(dir / "out"), Converted(input)) << "the rename came before the folder's flush";
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in", "out"}));
  if (PlainPosixBuild) {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err,
              "pairswap: out: the folder cannot be flushed, and this system has no flush of its file system; "
              "the new image is in place, but may not be on disk yet\n");
  } else {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  }
}

// A folder `locked` the tool's user (nobody) may write but not read, holding
// the output `out`, beside the input `in`; and a folder for traces that user
// may write. The run converts `in` into `locked/out` as that user.
class UnreadableFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_PLAIN_POSIX("folders opened by path only");
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
    fs::permissions(logs_.path(), static_cast<fs::perms>(0777));
    fs::create_directory(dir_ / "locked");
    WriteBytes(dir_ / "in", input_, 0644);
    WriteBytes(dir_ / "locked" / "out", Pattern(10, 2), 0644);
    if (IsRoot()) {
      ASSERT_EQ(chown((dir_ / "locked").c_str(), Nobody, NoGroup), 0);
      ASSERT_EQ(chown((dir_ / "locked" / "out").c_str(), Nobody, NoGroup), 0);
    }
    fs::permissions(dir_ / "locked", static_cast<fs::perms>(0300));
    run_ = RunIn(dir_.path(), {"in", "locked/out"});
    run_.as_nobody = true;
  }

  // The folder as it holds the image once it may be read again: `out` alone.
  void ExpectImageAloneInTheFolder() {
    fs::permissions(dir_ / "locked", static_cast<fs::perms>(0700));
    EXPECT_EQ(ReadBytes(dir_ / "locked" / "out"), Converted(input_));
    EXPECT_EQ(Names(dir_ / "locked"), std::set<std::string>{"out"});
  }

  const ScratchDir dir_;
  const ScratchDir logs_;
  const Bytes input_ = Pattern(5000);
  ToolRun run_;
};

// A folder the user may write but not read cannot be flushed by itself: the
// file system holding it is flushed instead, so exit 0 still means that the
// new name is on disk.
TEST_F(UnreadableFolder, IsMadeDurableAndAFailureThereIsReported) {
  run_.wrapper = Strace({"-e", "inject=syncfs:error=EIO"});
  const Outcome failed = RunTool(run_);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(
      failed.err,
      "pairswap: locked/out: Input/output error; the new image is in place, but may not be on disk yet\n");

  run_.wrapper = TraceTo(logs_ / "trace", NamingAndFlushing, {"-y"});
  const Outcome outcome = RunTool(run_);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  ExpectFlushedBeforeNamedAndFolderAfter(CallsOn(logs_ / "trace"), dir_ / "locked");
  ExpectImageAloneInTheFolder();
}

// The rename refused after the new file was named (a cross-device answer,
// EXDEV, as a bind mount gives) in a folder the user may write but not
// read: the image is written in place, and the removed temporary name is
// made durable by the file system's flush through the file written, which
// is still open then. Exit 0, the image in place, no stray name.
TEST_F(UnreadableFolder, RefusedRenameFlushesTheRemovalThroughTheFileWritten) {
  run_.wrapper = TraceTo(logs_ / "trace", "rename,renameat,renameat2,unlink,unlinkat,syncfs",
                         {"-y", "-e", "inject=rename,renameat,renameat2:error=EXDEV"});

  const Outcome outcome = RunTool(run_);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::vector<Call> calls = CallsOn(logs_ / "trace");
  const auto removed = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.name.starts_with("unlink") && call.ok;
  });
  ASSERT_NE(removed, calls.end()) << "the temporary name was never removed";
  const std::string out = (fs::canonical(dir_.path()) / "locked" / "out").string();
  EXPECT_NE(
      std::find_if(removed, calls.end(),
                   [&out](const Call& call) { return call.name == "syncfs" && call.ok && call.on == out; }),
      calls.end())
      << "the file system was not flushed through the file written after the name's removal";
  ExpectImageAloneInTheFolder();
}

}  // namespace
}  // namespace pairswap::testing
