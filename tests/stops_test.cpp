// Requests to stop during a save, sent while strace holds the tool inside a
// system call: every signal that would end the process is held. One that
// comes before the last check keeps the old file; one that comes later lets
// the save finish. Either way the run then ends by that signal, so that a
// shell loop stops; the output is never a mix of old and new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/image.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

class Stops : public OldOutput {
 protected:
  // The tool saves "in" to "out" and is sent `signal` while held in its
  // first `syscall`.
  Outcome SignalWhileHeldIn(const std::string& syscall, long number, int signal,
                            std::vector<int> ignored = {}) {
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.ignored_signals = std::move(ignored);
    return SignalWhileHeldIn(run, syscall, number, signal);
  }

  Outcome SignalWhileHeldIn(const ToolRun& run, const std::string& syscall, long number, int signal) {
    return RunHeldIn(
        run, syscall, number, [signal](pid_t pid) { EXPECT_EQ(kill(pid, signal), 0); }, [this] { Stage(); });
  }
};

// strace passes the tool's end on: by the same signal, or as 128 + it.
bool EndedBy(const Outcome& outcome, int signal) {
  return outcome.signal == signal || outcome.exit_code == 128 + signal;
}

// The signals that process(es) block, from the hexadecimal mask of `field`
// in /proc/PID/status.
std::uint64_t MaskOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
  }
  ADD_FAILURE() << "no " << field << " in /proc/" << pid << "/status";
  return 0;
}

std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Every signal whose default action ends a process (signal(7)) is held while
// the new image is flushed, but SIGKILL, which nothing can hold, and the
// faults a process causes itself, which must never be held. The flush is
// before the last check: the one held signal that is then let through ends
// the run and keeps the old output.
TEST_F(Stops, EverySignalThatWouldEndTheRunIsHeldDuringTheFlush) {
  std::uint64_t blocked = 0;
  const auto act = [&blocked](pid_t pid) {
    blocked = MaskOf(pid, "SigBlk");
    EXPECT_EQ(kill(pid, SIGTERM), 0);
  };
  const Outcome outcome =
      RunHeldIn(RunIn(dir_.path(), {"in", "out"}), "fsync", SYS_fsync, act, [this] { Stage(); });

  std::vector<int> ends_the_run{SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                                SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    ends_the_run.push_back(signal);
  }
  // Appended piece by piece: `" " + std::to_string(...)` makes GCC 12 warn
  // wrongly (-Wrestrict) inside libstdc++'s string code.
  std::string wrong;
  const auto note = [&wrong](int signal, const char* what) {
    wrong.append(" ").append(std::to_string(signal)).append(what);
  };
  for (const int signal : ends_the_run) {
    if ((blocked & Bit(signal)) == 0) {
      note(signal, " is not held;");
    }
  }
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    if ((blocked & Bit(signal)) != 0) {
      note(signal, " is held;");
    }
  }
  EXPECT_EQ(wrong, "");
  EXPECT_TRUE(EndedBy(outcome, SIGTERM)) << outcome.exit_code << " " << outcome.signal;
  ExpectUntouched();
}

// The keyboard's stop, and a real-time signal (held as a range, not by name).
class StopSignals : public Stops, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignals, DuringTheFlushLeaveEveryFileAsItWas) {
  const Outcome outcome = SignalWhileHeldIn("fsync", SYS_fsync, GetParam());

  EXPECT_TRUE(EndedBy(outcome, GetParam())) << outcome.exit_code << " " << outcome.signal;
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, ::testing::Values(SIGINT, SIGRTMIN + 1), [](const auto& info) {
  const char* name = sigabbrev_np(info.param);
  return name != nullptr ? std::string(name) : "RealTime" + std::to_string(info.param);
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
  const auto stage = [this] {
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
    Stage();
    WriteBytes(dir_ / "out", Pattern(ImageSize + 75712, 7), 0666);
    fs::permissions(dir_.path(), static_cast<fs::perms>(0555));
  };
  stage();
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.as_nobody = true;
  const Outcome outcome = RunHeldIn(
      run, "ftruncate", SYS_ftruncate, [](pid_t pid) { EXPECT_EQ(kill(pid, SIGQUIT), 0); }, stage);
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  EXPECT_TRUE(EndedBy(outcome, SIGQUIT)) << outcome.exit_code << " " << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

}  // namespace
}  // namespace pairswap::testing
