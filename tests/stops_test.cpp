// Requests to stop (SIGTERM, SIGINT, SIGHUP) during a save, sent while strace
// holds the tool inside a system call: before the last check they keep the
// old file and end the run by the signal; after it they are too late to
// matter, and the save finishes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <string>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

class Stops : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_ / "in", input_);
    WriteBytes(dir_ / "out", old_output_, 0640);
  }

  // Starts the tool under strace, held 1.5 s when it enters `syscall`, and
  // sends it `signal` while it waits there.
  Outcome SignalWhileHeldIn(const std::string& syscall, long number, int signal,
                            std::vector<int> ignored = {}) {
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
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

  ScratchDir dir_;
  const Bytes input_ = Pattern(300001);
  const Bytes old_output_ = Pattern(4321, 7);
};

class StopSignals : public Stops, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignals, DuringTheFlushLeaveEveryFileAsItWas) {
  const Outcome outcome = SignalWhileHeldIn("fsync", SYS_fsync, GetParam());

  EXPECT_NE(outcome.exit_code, 0);  // strace passes the tool's death on
  EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
  EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Under nohup a hangup is no reason to give up the save.
TEST_F(Stops, IgnoredHangupDuringTheFlushDoesNotStopTheSave) {
  const Outcome outcome = SignalWhileHeldIn("fsync", SYS_fsync, SIGHUP, {SIGHUP});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// The rename is past the last check: a stop then is too late to keep the old
// file, so the run finishes the save and says so with status 0.
TEST_F(Stops, StopDuringTheRenameLetsTheSaveFinish) {
  const Outcome outcome = SignalWhileHeldIn("renameat", SYS_renameat, SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

}  // namespace
}  // namespace pairswap::testing
