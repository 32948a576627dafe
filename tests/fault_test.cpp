// Failures made by real mechanisms (strace's fault injection, a file-size
// limit, signals): a run that fails leaves the input, the old output and the
// directory exactly as they were, and interrupted calls are simply retried.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Strace(std::vector<std::string> options) {
  std::vector<std::string> words{"strace", "-f", "-qq", "-o", "/dev/null"};
  words.insert(words.end(), options.begin(), options.end());
  words.emplace_back("--");
  return words;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_ / "in", input_);
    WriteBytes(dir_ / "out", old_output_, 0640);
  }

  void ExpectUntouched() {
    EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
    EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
  }

  ScratchDir dir_;
  const Bytes input_ = Pattern(300001);
  const Bytes old_output_ = Pattern(4321, 7);
};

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

TEST_F(Faults, FailedFlushOfTheFolderIsReported) {
  // The second fsync of a run is the folder's, after the rename: the new
  // image is in place, but its name may not survive a power cut.
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=fsync:error=EIO:when=2"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: out: Input/output error\n");
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

// What makes success durable: the image is flushed before it gets its name
// and replaces the output, and the folder is flushed after that.
TEST_F(Faults, FlushesTheFileThenRenamesThenFlushesTheFolder) {
  const auto log = dir_ / "trace";
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = {"strace", "-qq", "-o", log.string(), "-e", "trace=fsync,linkat,rename,renameat,renameat2",
                 "--"};
  ASSERT_EQ(RunTool(run).exit_code, 0);
  std::string calls;
  for (const auto& line : Lines(log)) {
    calls += line.substr(0, line.find('(')) + " ";
  }
  EXPECT_EQ(calls, "fsync linkat renameat fsync ");
  fs::remove(log);
}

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

// ----- a hard stop (kill -9) at each step of the save -----

// Which close of the run is the new file's: a traced run in a copy of the
// scratch directory finds the descriptor of the new file and counts the
// closes up to its own (start-up code, sanitizers included, closes others).
int CloseOfTheNewFile(const Bytes& input, const Bytes& old_output) {
  const ScratchDir copy;
  WriteBytes(copy / "in", input);
  WriteBytes(copy / "out", old_output);
  ToolRun run = RunIn(copy.path(), {"in", "out"});
  run.wrapper = {"strace", "-qq", "-o", (copy / "trace").string(), "-e", "trace=openat,close", "--"};
  EXPECT_EQ(RunTool(run).exit_code, 0);
  std::string descriptor;
  int closes = 0;
  for (const auto& line : Lines(copy / "trace")) {
    if (line.find("O_TMPFILE") != std::string::npos) {
      descriptor = line.substr(line.rfind("= ") + 2);
    } else if (line.starts_with("close(")) {
      ++closes;
      if (!descriptor.empty() && line.starts_with("close(" + descriptor + ")")) {
        return closes;
      }
    }
  }
  return 0;
}

struct KillPoint {
  const char* name;
  const char* syscall;
};

class Killed : public Faults, public ::testing::WithParamInterface<KillPoint> {};

// Until it is complete and flushed, the new image has no name: a hard stop
// leaves the old output and nothing else.
TEST_P(Killed, BeforeTheNewFileHasANameLeavesNothingBehind) {
  const std::string syscall = GetParam().syscall;
  const int when = syscall == "close" ? CloseOfTheNewFile(input_, old_output_) : 1;
  ASSERT_GT(when, 0);
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=" + syscall + ":signal=KILL:when=" + std::to_string(when)});

  const Outcome outcome = RunTool(run);

  EXPECT_NE(outcome.exit_code, 0);
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Steps, Killed,
                         ::testing::Values(KillPoint{"Write", "write"}, KillPoint{"Mode", "fchmod"},
                                           KillPoint{"Flush", "fsync"}, KillPoint{"Close", "close"}),
                         [](const auto& info) { return info.param.name; });

// The one window left: between naming the new file and the rename.
TEST_F(Faults, KillAtTheRenameKeepsTheOldOutput) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=renameat:signal=KILL"});
  EXPECT_NE(RunTool(run).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
  EXPECT_LE(dir_.Names().size(), 3U);
}

// ----- interrupted calls are retried, and the run succeeds -----

TEST_F(Faults, InterruptedReadsAndWritesAreRetried) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-P", (dir_ / "in").string(), "-e", "inject=read:error=EINTR:when=1..2", "-e",
                        "inject=write:error=EINTR:when=1..3"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// ----- a stop signal while the new image is being flushed -----

// Starts the tool under strace, held 1.5 s when it enters `syscall`, and sends
// it `signal` while it waits there.
Outcome SignalWhileHeldIn(const ScratchDir& dir, const std::string& syscall, long number, int signal,
                          std::vector<int> ignored = {}) {
  ToolRun run = RunIn(dir.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=" + syscall + ":delay_enter=1500000"});
  run.ignored_signals = std::move(ignored);
  RunningTool tool(run);
  const pid_t converter = WaitUntilTracedChildIsIn(tool.pid(), number);
  EXPECT_GT(converter, 0);
  if (converter > 0) {
    EXPECT_EQ(kill(converter, signal), 0);
  }
  return tool.Wait();
}

Outcome SignalDuringFlush(const ScratchDir& dir, int signal, std::vector<int> ignored = {}) {
  return SignalWhileHeldIn(dir, "fsync", SYS_fsync, signal, std::move(ignored));
}

class Stopped : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(Stopped, DuringFlushLeavesEveryFileAsItWas) {
  const Outcome outcome = SignalDuringFlush(dir_, GetParam());

  EXPECT_NE(outcome.exit_code, 0);  // strace passes the tool's death on
  ExpectUntouched();
}

// Under nohup a hangup is no reason to give up the save.
TEST_F(Faults, IgnoredHangupDuringFlushDoesNotStopTheSave) {
  const Outcome outcome = SignalDuringFlush(dir_, SIGHUP, {SIGHUP});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// The rename is past the last check: a stop then is too late to keep the old
// file, so the run finishes the save and says so with status 0. A run ended
// by a signal always leaves the old file.
TEST_F(Faults, StopDuringTheRenameLetsTheSaveFinish) {
  const Outcome outcome = SignalWhileHeldIn(dir_, "renameat", SYS_renameat, SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace pairswap::testing
