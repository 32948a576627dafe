// The stop rule: a stop (SIGTERM, SIGINT, SIGHUP) is held while a file or
// device is written, never while a reader that does not read is fed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/streaming.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// ----- the stop rule: held where the bytes stay, not where they pass on -----

enum class Target { Fifo, Terminal, FileInPlace, OwnDescriptorToAFile, BlockDevice };

struct StopCase {
  const char* name;
  Target target;
  int signal;
  bool held;  // the write finishes, then the run ends by the signal
};

// Whether `pid` has ended (a zombie, not yet reaped) within `limit`.
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || line.compare(close, 3, ") Z") == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether `pid` is blocked in the system call `number` within 20 s.
bool IsSoonIn(pid_t pid, long number) {
  for (int tries = 0; tries < 4000; ++tries) {
    long current = -1;
    std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> current;
    if (current == number) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class StopRule : public Streaming, public ::testing::WithParamInterface<StopCase> {};

// A reader that never reads (a FIFO whose reader sleeps, a terminal held
// with Ctrl-S) leaves the write waiting for ever: a stop ends it at once,
// by that signal. A file or device written in place, or a file reached
// through a descriptor, is written to the end, cut and flushed first
// (strace holds the write a second, and the stop comes then), and the run
// ends by the signal after.
TEST_P(StopRule, HeldWhereTheBytesStayNotWhereTheyPassOn) {
  const StopCase& stop = GetParam();
  const Bytes input = Pattern(5001);
  WriteBytes(dir_ / "in", input);
  std::optional<LoopDevice> loop;
  int reader = -1;
  std::string output = "out";
  ToolRun run = RunIn(dir_.path(), {});
  const ScratchDir logs;  // outside the output's folder, writable by the tool's user
  fs::permissions(logs.path(), static_cast<fs::perms>(0777));
  const std::vector<std::string> held_write =
      TraceTo(logs / "trace", "write,fsync", {"-e", "inject=write:delay_enter=1000000"});
  switch (stop.target) {
    case Target::Fifo:
      ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
      reader = open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      output = "fifo";
      break;
    case Target::Terminal:
      reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(grantpt(reader), 0);
      ASSERT_EQ(unlockpt(reader), 0);
      output = ptsname(reader);
      break;
    case Target::FileInPlace:  // the folder takes no new file
      WriteBytes(dir_ / "out", Pattern(ImageSize + 999, 7), 0666);
      fs::permissions(dir_.path(), static_cast<fs::perms>(0555));
      run.as_nobody = true;
      run.wrapper = held_write;
      break;
    case Target::OwnDescriptorToAFile:
      SKIP_ON_PLAIN_POSIX("/proc links");
      WriteBytes(dir_ / "out", Pattern(100, 7));
      output = "/dev/stdout";
      run.wrapper = {"sh", "-c", "exec \"$@\" > out", "sh"};
      run.wrapper.insert(run.wrapper.end(), held_write.begin(), held_write.end());
      break;
    case Target::BlockDevice:
      WriteBytes(dir_ / "chip", Pattern(ImageSize, 7));
      loop.emplace(dir_ / "chip");
      if (!loop->missing().empty()) {
        GTEST_SKIP() << loop->missing();
      }
      output = loop->path();
      run.wrapper = held_write;
      break;
  }
  run.args = {"in", output};

  RunningTool tool(run);
  const pid_t converter = stop.held ? WaitUntilTracedChildIsIn(tool.pid(), SYS_write) : tool.pid();
  ASSERT_GT(converter, 0);
  if (!stop.held) {
    ASSERT_TRUE(IsSoonIn(converter, SYS_write)) << "the write never waited for the reader";
  }
  ASSERT_EQ(kill(converter, stop.signal), 0);
  const bool ended = EndsWithin(converter, std::chrono::seconds(5));
  if (!ended) {
    kill(converter, SIGKILL);
  }
  const Outcome outcome = tool.Wait();
  if (reader >= 0) {
    close(reader);
  }
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));

  EXPECT_TRUE(ended) << "the stop was held while a reader did not read";
  EXPECT_TRUE(outcome.signal == stop.signal || outcome.exit_code == 128 + stop.signal)
      << outcome.exit_code << " " << outcome.signal << " " << outcome.err;
  if (stop.held) {
    EXPECT_EQ(ReadBytes(dir_ / (stop.target == Target::BlockDevice ? "chip" : "out")), Converted(input));
    const auto calls = TracedCalls(logs / "trace");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "fsync=0"), calls.end())
        << "the run ended before the image was flushed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    StopsByOutput, StopRule,
    ::testing::Values(StopCase{"FifoWhoseReaderNeverReadsTerm", Target::Fifo, SIGTERM, false},
                      StopCase{"FifoWhoseReaderNeverReadsInt", Target::Fifo, SIGINT, false},
                      StopCase{"TerminalNeverReadHangup", Target::Terminal, SIGHUP, false},
                      StopCase{"FileInPlaceTerm", Target::FileInPlace, SIGTERM, true},
                      StopCase{"OwnDescriptorToAFileInt", Target::OwnDescriptorToAFile, SIGINT, true},
                      StopCase{"BlockDeviceTerm", Target::BlockDevice, SIGTERM, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
