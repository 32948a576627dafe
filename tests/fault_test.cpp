// Failures made by real mechanisms (strace's fault injection, a file-size
// limit, signals): a run that fails leaves the input, the old output and the
// directory exactly as they were, and interrupted calls are simply retried.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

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
                          Injection{"Rename", "inject=rename,renameat,renameat2:error=EIO", "Input/output error"},
                          Injection{"Fchmod", "inject=fchmod:error=EROFS", "Read-only file system"}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InPlace" : "TwoFiles");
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

pid_t ChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

bool TempFileAppears(const ScratchDir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : dir.Names()) {
      if (name != "in" && name != "out") {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Starts the tool held 1.5 s inside fsync and sends it `signal` meanwhile.
Outcome SignalDuringFlush(const ScratchDir& dir, int signal, std::vector<int> ignored = {}) {
  ToolRun run = RunIn(dir.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=fsync:delay_enter=1500000"});
  run.ignored_signals = std::move(ignored);
  RunningTool tool(run);
  EXPECT_TRUE(TempFileAppears(dir));
  const pid_t converter = ChildOf(tool.pid());
  EXPECT_GT(converter, 0);
  EXPECT_EQ(kill(converter, signal), 0);
  return tool.Wait();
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

INSTANTIATE_TEST_SUITE_P(Signals, Stopped, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace pairswap::testing
