// Requests to stop during a save, sent while strace holds the tool inside a
// system call: every signal that would end the process is held. One that
// comes before the last check keeps the old file; one that comes later lets
// the save finish. Either way the run then ends by that signal, so that a
// shell loop stops; the output is never a mix of old and new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "image/image.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

class Stops : public OldOutput {
 protected:
  // Starts the tool under strace, held 1.5 s when it enters `syscall`, and
  // sends it `signal` while it waits there.
  Outcome SignalWhileHeldIn(const std::string& syscall, long number, int signal,
                            std::vector<int> ignored = {}) {
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.ignored_signals = std::move(ignored);
    return SignalWhileHeldIn(run, syscall, number, signal);
  }

  static Outcome SignalWhileHeldIn(ToolRun run, const std::string& syscall, long number, int signal) {
    run.wrapper = Strace({"-e", "inject=" + syscall + ":delay_enter=1500000"});
    RunningTool tool(run);
    const pid_t converter = WaitUntilTracedChildIsIn(tool.pid(), number);
    EXPECT_GT(converter, 0);
    if (converter > 0) {
      EXPECT_EQ(kill(converter, signal), 0);
    }
    return tool.Wait();
  }
};

// strace passes the tool's end on: by the same signal, or as 128 + it.
bool EndedBy(const Outcome& outcome, int signal) {
  return outcome.signal == signal || outcome.exit_code == 128 + signal;
}

class StopSignals : public Stops, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignals, DuringTheFlushLeaveEveryFileAsItWas) {
  const Outcome outcome = SignalWhileHeldIn("fsync", SYS_fsync, GetParam());

  EXPECT_TRUE(EndedBy(outcome, GetParam())) << outcome.exit_code << " " << outcome.signal;
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                           SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1),
                         [](const auto& info) {
                           const char* name = sigabbrev_np(info.param);
                           return name != nullptr ? std::string(name)
                                                  : "RealTime" + std::to_string(info.param);
                         });

// Under nohup a hangup is no reason to give up the save.
TEST_F(Stops, IgnoredHangupDuringTheFlushDoesNotStopTheSave) {
  const Outcome outcome = SignalWhileHeldIn("fsync", SYS_fsync, SIGHUP, {SIGHUP});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// The rename is past the last check: a stop then is too late to keep the old
// file, so the save finishes, folder flush and all, and then the run ends by
// the signal.
TEST_F(Stops, StopDuringTheRenameLetsTheSaveFinishThenEndsTheRun) {
  const Outcome outcome = SignalWhileHeldIn("renameat", SYS_renameat, SIGINT);
  EXPECT_TRUE(EndedBy(outcome, SIGINT)) << outcome.exit_code << " " << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

// Written in place (the folder is read-only): a stop between the write and
// cutting the file to length waits, so the file is the whole new image, not
// the image followed by the old file's tail.
TEST_F(Stops, StopDuringAnInPlaceWriteLetsItFinish) {
  WriteBytes(dir_ / "out", Pattern(ImageSize + 75712, 7), 0666);
  fs::permissions(dir_.path(), static_cast<fs::perms>(0555));
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.as_nobody = true;
  const Outcome outcome = SignalWhileHeldIn(run, "ftruncate", SYS_ftruncate, SIGQUIT);
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  EXPECT_TRUE(EndedBy(outcome, SIGQUIT)) << outcome.exit_code << " " << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

}  // namespace
}  // namespace pairswap::testing
