// Replacing the output, against the built binary, with failures made by real
// mechanisms (strace's fault injection, a file-size limit, kill -9): what
// makes success durable, and that a run that fails leaves the input, the old
// output and the folder exactly as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "image/image.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// ----- what makes success durable -----

bool IsFlush(const std::string& call) {
  return call.starts_with("fsync=0") || call.starts_with("fdatasync=0") || call.starts_with("syncfs=0");
}

bool IsLink(const std::string& call) { return call.starts_with("link"); }
bool IsNaming(const std::string& call) { return IsLink(call) || call.starts_with("rename"); }

// The new image is on disk before the output's name leads to it, and the
// folder is flushed after that name appears, whatever else the run calls. A
// file flushed while it had no name may be flushed without its length
// (Btrfs): the flush before a rename comes after any link that named the
// file, and a file linked straight to the output's name is flushed again
// after the link, before the folder.
void ExpectFlushedBeforeNamedAndFolderAfter(const std::vector<std::string>& calls) {
  const auto last = std::find_if(calls.rbegin(), calls.rend(), IsNaming);
  ASSERT_NE(last, calls.rend()) << "the new file never took the output's name";
  const auto named = last.base() - 1;
  EXPECT_TRUE(named->ends_with("=0")) << *named;
  const auto link = std::find_if(std::make_reverse_iterator(named), calls.rend(), IsLink);
  const auto from = link == calls.rend() ? calls.begin() : link.base() - 1;
  EXPECT_NE(std::find_if(from, named, IsFlush), named)
      << "the new image was not flushed before it took the name";
  EXPECT_GE(std::count_if(named, calls.end(), IsFlush), IsLink(*named) ? 2 : 1)
      << "the file linked to the output's name, or the folder, was not flushed after it";
}

class Durable : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Durable, FlushesTheImageBeforeItIsNamedAndTheFolderAfterTheRename) {
  const ScratchDir logs;
  ToolRun run = RunIn(dir_.path(), GetParam());
  run.wrapper = TraceTo(logs / "trace", "fsync,fdatasync,syncfs,link,linkat,rename,renameat,renameat2");
  ASSERT_EQ(RunTool(run).exit_code, 0);
  ExpectFlushedBeforeNamedAndFolderAfter(TracedCalls(logs / "trace"));
}

INSTANTIATE_TEST_SUITE_P(Forms, Durable,
                         ::testing::Values(std::vector<std::string>{"in", "out"},
                                           std::vector<std::string>{"in", "new"},
                                           std::vector<std::string>{"in"}),
                         [](const auto& info) {
                           return info.param.size() == 1 ? std::string("InPlace") : "Into" + info.param[1];
                         });

// A folder the user may write but not read cannot be flushed by itself: the
// file system holding it is flushed instead, so exit 0 still means that the
// new name is on disk.
TEST(UnreadableFolder, IsMadeDurableAndAFailureThereIsReported) {
  SKIP_ON_PLAIN_POSIX("folders opened by path only");
  const ScratchDir dir;
  const ScratchDir logs;  // writable by the tool's user
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  fs::permissions(logs.path(), static_cast<fs::perms>(0777));
  fs::create_directory(dir / "locked");
  const Bytes input = Pattern(5000);
  WriteBytes(dir / "in", input, 0644);
  WriteBytes(dir / "locked" / "out", Pattern(10, 2), 0644);
  if (IsRoot()) {
    ASSERT_EQ(chown((dir / "locked").c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(chown((dir / "locked" / "out").c_str(), Nobody, NoGroup), 0);
  }
  fs::permissions(dir / "locked", static_cast<fs::perms>(0300));
  ToolRun run = RunIn(dir.path(), {"in", "locked/out"});
  run.as_nobody = true;

  run.wrapper = Strace({"-e", "inject=syncfs:error=EIO"});
  const Outcome failed = RunTool(run);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "pairswap: locked/out: Input/output error\n");

  run.wrapper = TraceTo(logs / "trace", "fsync,fdatasync,syncfs,link,linkat,rename,renameat,renameat2");
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  ExpectFlushedBeforeNamedAndFolderAfter(TracedCalls(logs / "trace"));
  fs::permissions(dir / "locked", static_cast<fs::perms>(0700));
  EXPECT_EQ(ReadBytes(dir / "locked" / "out"), Converted(input));
  EXPECT_EQ(Names(dir / "locked"), std::set<std::string>{"out"});
}

// ----- a save that fails part-way -----

struct Injection {
  const char* name;
  std::string strace;  // the -e option
  std::string reason;
};

class Injected : public Faults, public ::testing::WithParamInterface<std::tuple<Injection, bool>> {};

TEST_P(Injected, FailureLeavesEveryFileAsItWas) {
  const auto& [injection, in_place] = GetParam();
  ToolRun run =
      RunIn(dir_.path(), in_place ? std::vector<std::string>{"in"} : std::vector<std::string>{"in", "out"});
  run.wrapper = Strace({"-e", injection.strace});

  const Outcome outcome = RunTool(run);

  const std::string path = in_place ? "in" : "out";
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: " + path + ": " + injection.reason + "\n");
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Syscalls, Injected,
    ::testing::Combine(
        ::testing::Values(Injection{"Write", "inject=write:error=ENOSPC:when=1", "No space left on device"},
                          Injection{"Fsync", "inject=fsync:error=EIO", "Input/output error"},
                          Injection{"Rename", "inject=rename,renameat,renameat2:error=EIO",
                                    "Input/output error"},
                          Injection{"Fchmod", "inject=fchmod:error=EROFS", "Read-only file system"}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InPlace" : "TwoFiles");
    });

// Each flush of a save fails in turn, in each form, and is reported. Every
// flush before the new image takes the output's name protects the old file:
// its failure leaves every file as it was. Those after it (the file under
// its final name, the folder) come too late for that: the new image is in
// place, but may not survive a power cut. Either way nothing is left beside
// the output, the first flush keeps the old file, the last leaves the new
// image, and once one leaves the new image every later one does. How many
// flushes a save makes is read from a traced run of the same form.
class FlushFailure : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FlushFailure, BeforeTheRenameKeepsTheOldFileAfterItIsReported) {
  const std::vector<std::string>& args = GetParam();
  const std::string output = args.back();
  const ScratchDir logs;
  int flushes = 0;
  {
    const ScratchDir copy;
    WriteBytes(copy / "in", input_);
    WriteBytes(copy / "out", old_output_, 0640);
    ToolRun traced = RunIn(copy.path(), args);
    traced.wrapper = TraceTo(logs / "trace", "fsync,fdatasync");
    ASSERT_EQ(RunTool(traced).exit_code, 0);
    const std::vector<std::string> calls = TracedCalls(logs / "trace");
    flushes = static_cast<int>(std::count_if(calls.begin(), calls.end(), IsFlush));
  }
  ASSERT_GE(flushes, 2) << "the image and the folder are each flushed";
  bool in_place = false;
  for (int failing = 1; failing <= flushes; ++failing) {
    SCOPED_TRACE("flush " + std::to_string(failing) + " of " + std::to_string(flushes));
    ToolRun run = RunIn(dir_.path(), args);
    run.wrapper = Strace({"-e", "inject=fsync,fdatasync:error=EIO:when=" + std::to_string(failing)});
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + output + ": Input/output error\n");
    const bool replaced = fs::exists(dir_ / output) && ReadBytes(dir_ / output) == Converted(input_);
    EXPECT_FALSE(in_place && !replaced) << "an earlier flush left the new image, this one the old file";
    EXPECT_FALSE(failing == 1 && replaced) << "the first flush must protect the old file";
    in_place = replaced;
    if (replaced) {
      EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out", output}));
      WriteBytes(dir_ / "in", input_);
      WriteBytes(dir_ / "out", old_output_, 0640);
      fs::remove(dir_ / "new");
    } else {
      ExpectUntouched();
    }
  }
  EXPECT_TRUE(in_place) << "the last flush, the folder's, comes after the rename";
}

INSTANTIATE_TEST_SUITE_P(Forms, FlushFailure,
                         ::testing::Values(std::vector<std::string>{"in", "out"},
                                           std::vector<std::string>{"in", "new"},
                                           std::vector<std::string>{"in"}),
                         [](const auto& info) {
                           return info.param.size() == 1 ? std::string("InPlace") : "Into" + info.param[1];
                         });

TEST_F(Faults, FileSizeLimitMidWriteLeavesEveryFileAsItWas) {
  for (const auto& args : {std::vector<std::string>{"in", "out"}, std::vector<std::string>{"in"}}) {
    ToolRun run = RunIn(dir_.path(), args);
    run.file_size_limit = ImageSize / 2;
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + args.back() + ": File too large\n");
    ExpectUntouched();
  }
}

TEST_F(Faults, ReadErrorIsReportedAndNothingWritten) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-P", (dir_ / "in").string(), "-e", "inject=read:error=EIO:when=2"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: in: Input/output error\n");
  ExpectUntouched();
}

TEST_F(Faults, InterruptedReadsAndWritesAreRetried) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-P", (dir_ / "in").string(), "-e", "inject=read:error=EINTR:when=1..2", "-e",
                        "inject=write:error=EINTR:when=1..3"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// ----- a hard stop (kill -9) at each step of the save -----

struct KillPoint {
  const char* name;
  const char* syscall;
  bool named;  // the new file may have a name of its own by then
};

class Killed : public Faults, public ::testing::WithParamInterface<KillPoint> {};

// Until the image is complete, the new file has no name: a hard stop leaves
// the old output and nothing else. From its naming to the rename (while it is
// flushed under that name) one temporary name may be left beside it.
TEST_P(Killed, KeepsTheOldOutputAndLeavesAtMostANamedNewFile) {
  SKIP_ON_PLAIN_POSIX("unnamed new files");
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=" + std::string(GetParam().syscall) + ":signal=KILL:when=1"});

  const Outcome outcome = RunTool(run);

  EXPECT_NE(outcome.exit_code, 0);
  if (GetParam().named) {
    EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
    EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
    EXPECT_LE(dir_.Names().size(), 3U);
  } else {
    ExpectUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Killed,
                         ::testing::Values(KillPoint{"Write", "write", false},
                                           KillPoint{"Mode", "fchmod", false},
                                           KillPoint{"Flush", "fsync", true},
                                           KillPoint{"Rename", "renameat", true}),
                         [](const auto& info) { return info.param.name; });

// A file system that refuses to remove an open file (SMB through FUSE) must
// still lose the new file: it is closed before its name is removed.
TEST_F(Faults, NewFileIsClosedBeforeItsNameIsRemoved) {
  const ScratchDir logs;
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper =
      TraceTo(logs / "trace", "close,unlink,unlinkat,renameat", {"-y", "-e", "inject=renameat:error=EIO"});
  EXPECT_EQ(RunTool(run).exit_code, 1);
  ExpectUntouched();
  std::ifstream trace(logs / "trace");
  bool removed = false;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(".pairswap-") == std::string::npos) {
      continue;
    }
    removed = removed || line.find("unlink") != std::string::npos;
    EXPECT_FALSE(removed && line.find("close(") != std::string::npos)
        << "closed after its name went: " << line;
  }
  EXPECT_TRUE(removed) << "the new file's name was never removed";
}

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

ino_t Inode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ino;
}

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

TEST_F(Faults, LinkedOutputKeepsItsLinksAndItsTargetIsReplaced) {
  fs::create_directory(dir_ / "sub");
  WriteBytes(dir_ / "sub" / "image", Pattern(3));
  fs::create_symlink("image", dir_ / "sub" / "near");  // relative to its own directory
  fs::create_symlink("sub/near", dir_ / "far");

  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "far"})).exit_code, 0);

  EXPECT_TRUE(fs::is_symlink(dir_ / "far"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "near"));
  EXPECT_EQ(ReadBytes(dir_ / "sub" / "image"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"far", "in", "out", "sub"}));
  EXPECT_EQ(Names(dir_ / "sub"), (std::set<std::string>{"image", "near"}));
}

TEST_F(Faults, InPlaceThroughALinkReplacesTheTarget) {
  fs::create_symlink(dir_ / "in", dir_ / "link");  // absolute
  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"link"})).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadBytes(dir_ / "in"), Converted(input_));
}

TEST_F(Faults, DanglingLinkGetsItsTargetCreated) {
  fs::create_symlink("made", dir_ / "link");
  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "link"})).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadBytes(dir_ / "made"), Converted(input_));
}

}  // namespace
}  // namespace pairswap::testing
