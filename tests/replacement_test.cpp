// Replacing the output, against the built binary, with failures made by real
// mechanisms (strace's fault injection, a file-size limit, kill -9): what
// makes success durable, and that a run that fails leaves the input, the old
// output and the folder exactly as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "image/image.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// ----- what makes success durable -----

// A call of a trace that TraceTo wrote with -y: its name, the path of the
// descriptor it was made on, whether it succeeded (no error, no result
// strace could not see), and its arguments as strace shows them.
struct Call {
  std::string name;
  std::string on;
  bool ok = false;
  std::string arguments;
};

std::vector<Call> CallsOn(const fs::path& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(');
    const std::size_t result = line.rfind("= ");
    if (open == std::string::npos || result == std::string::npos) {
      continue;  // a signal, an exit, or a call strace split in two
    }
    const std::size_t start = line.find_last_of(' ', open);
    const std::string name = line.substr(start == std::string::npos ? 0 : start + 1, open - start - 1);
    const char result_first = line[result + 2];
    Call call{name, "", result_first != '-' && result_first != '?', line.substr(open + 1, result - open - 1)};
    const std::size_t path = line.find('<', open);
    if (path != std::string::npos && line.find_first_not_of("0123456789", open + 1) == path) {
      call.on = line.substr(path + 1, line.find('>', path) - path - 1);
    }
    calls.push_back(call);
  }
  return calls;
}

bool IsLink(const Call& call) { return call.name.starts_with("link"); }
bool IsNaming(const Call& call) { return IsLink(call) || call.name.starts_with("rename"); }

// What the power-cut test shows of the file system that holds `folder`:
// whether a file flushed while it had no name keeps its length once named
// (ext4, XFS, tmpfs; not Btrfs), and whether the folder's flush carries a
// rename (ext4, XFS, Btrfs, tmpfs; not vfat, exfat, or what is not known).
struct FileSystemFacts {
  bool keeps_length = false;
  bool carries_rename = false;
};

FileSystemFacts FactsOf(const fs::path& folder) {
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) {
    return {};
  }
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xef53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x01021994UL:  // tmpfs
      return {true, true};
    case 0x9123683eUL:  // Btrfs
      return {false, true};
    default:
      return {};
  }
}

// The new image is on disk before any name leads to it, and the folder is
// flushed after its name is final. Where the file system may lose a length
// that was flushed without a name, or does not carry a rename in the
// folder's flush, the file is flushed again once it has its final name. A
// flush of the whole file system (syncfs) counts for both. Whatever else the
// run calls.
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
  EXPECT_EQ(
      failed.err,
      "pairswap: locked/out: Input/output error; the new image is in place, but may not be on disk yet\n");

  run.wrapper = TraceTo(logs / "trace", NamingAndFlushing, {"-y"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  ExpectFlushedBeforeNamedAndFolderAfter(CallsOn(logs / "trace"), dir / "locked");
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
    const std::vector<Call> calls = CallsOn(logs / "trace");
    flushes =
        static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.ok; }));
  }
  ASSERT_GE(flushes, 2) << "the image and the folder are each flushed";
  bool in_place = false;
  for (int failing = 1; failing <= flushes; ++failing) {
    SCOPED_TRACE("flush " + std::to_string(failing) + " of " + std::to_string(flushes));
    ToolRun run = RunIn(dir_.path(), args);
    run.wrapper = Strace({"-e", "inject=fsync,fdatasync:error=EIO:when=" + std::to_string(failing)});
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 1);
    const bool replaced = fs::exists(dir_ / output) && ReadBytes(dir_ / output) == Converted(input_);
    EXPECT_EQ(outcome.err,
              "pairswap: " + output + ": Input/output error" +
                  (replaced ? "; the new image is in place, but may not be on disk yet\n" : "\n"));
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

// Each system call of a run, as strace counts them for -e inject=...:when=:
// its name and which call of that name it is.
struct Step {
  std::string name;
  int nth = 0;
};

// The calls a run of the tool with `args` makes from opening the input up
// to the first that gives the new file a name, read from a traced run in a
// copy of the scratch folder.
std::vector<Step> StepsBeforeTheName(const Bytes& input, const Bytes& old_output,
                                     const std::vector<std::string>& args) {
  const ScratchDir copy;
  const ScratchDir logs;
  WriteBytes(copy / "in", input);
  WriteBytes(copy / "out", old_output);
  ToolRun run = RunIn(copy.path(), args);
  run.wrapper = TraceTo(logs / "trace", "all");
  EXPECT_EQ(RunTool(run).exit_code, 0);
  std::vector<Step> steps;
  std::map<std::string, int> seen;
  bool input_opened = false;
  for (const Call& call : CallsOn(logs / "trace")) {
    if (IsNaming(call)) {
      return steps;
    }
    const int nth = ++seen[call.name];
    input_opened = input_opened || (call.name.starts_with("open") && call.ok &&
                                    call.arguments.find("\"in\"") != std::string::npos);
    if (input_opened) {
      steps.push_back({call.name, nth});
    }
  }
  ADD_FAILURE() << "the new file never got a name";
  return {};
}

class Killed : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

// Until it is complete, the new image has no name: a hard stop at any
// system call before it gets one leaves every file as it was.
TEST_P(Killed, BeforeTheNewFileHasANameLeavesNothingBehind) {
  SKIP_ON_PLAIN_POSIX("unnamed new files");
  const std::vector<Step> steps = StepsBeforeTheName(input_, old_output_, GetParam());
  ASSERT_GE(steps.size(), 4U) << "the input is opened and read, the new file made and written, before a name";
  for (const Step& step : steps) {
    SCOPED_TRACE("killed in " + step.name + " #" + std::to_string(step.nth));
    ToolRun run = RunIn(dir_.path(), GetParam());
    run.wrapper = Strace({"-e", "inject=" + step.name + ":signal=KILL:when=" + std::to_string(step.nth)});

    const Outcome outcome = RunTool(run);

    EXPECT_EQ(outcome.signal, SIGKILL) << outcome.exit_code << " " << outcome.err;
    ExpectUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Killed,
                         ::testing::Values(std::vector<std::string>{"in", "out"},
                                           std::vector<std::string>{"in", "new"},
                                           std::vector<std::string>{"in"}),
                         [](const auto& info) {
                           return info.param.size() == 1 ? std::string("InPlace") : "Into" + info.param[1];
                         });

// The one window left: between naming the new file and the rename, while
// it is flushed under that name. A hard stop there keeps the old output,
// with at most the new file's temporary name beside it.
TEST_F(Faults, KillAtTheRenameKeepsTheOldOutput) {
  for (const char* call : {"fsync", "renameat"}) {
    SCOPED_TRACE(call);
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.wrapper = Strace({"-e", std::string("inject=") + call + ":signal=KILL"});
    EXPECT_NE(RunTool(run).exit_code, 0);
    EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
    EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
    EXPECT_LE(dir_.Names().size(), 3U);
    for (const std::string& name : dir_.Names()) {
      if (name != "in" && name != "out") {
        fs::remove(dir_ / name);
      }
    }
  }
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ino;
}

// A file system that refuses to remove an open file (Windows shares, and
// SMB through FUSE) would keep the new file's name beside the output: when
// the name of a new file that could not take the output's place is removed,
// the tool holds no descriptor of it any more. Looked at in /proc while the
// removal is held.
TEST_F(Faults, NewFileIsNoLongerOpenWhenItsNameIsRemoved) {
  std::set<ino_t> new_files;
  std::vector<std::string> open_then;
  const auto look = [&](pid_t pid) {
    new_files.clear();
    open_then.clear();
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "in" && entry.path().filename() != "out") {
        new_files.insert(Inode(entry.path()));
      }
    }
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      struct stat info {};
      if (stat(fd.path().c_str(), &info) == 0 && new_files.contains(info.st_ino)) {
        open_then.push_back(fs::read_symlink(fd.path()).string());
      }
    }
  };
  const Outcome outcome = RunHeldIn(RunIn(dir_.path(), {"in", "out"}), "unlinkat", SYS_unlinkat, look,
                                    [this] { Stage(); }, {"-e", "inject=renameat:error=EIO"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(new_files.size(), 1U) << "the name to be removed";
  EXPECT_EQ(open_then, std::vector<std::string>{});
  ExpectUntouched();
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
