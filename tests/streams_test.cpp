// Streams: pipes and devices as input, and outputs that are not regular files
// (FIFOs, devices, standard output): written as they are, never replaced. A
// device or a file reached through a descriptor must take the whole image
// before a byte is written; a stop is held while a file or device is
// written, never while a reader is fed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

class Streaming : public ::testing::Test {
 protected:
  Outcome RunHere(std::vector<std::string> args) { return RunTool(RunIn(dir_.path(), std::move(args))); }

  ScratchDir dir_;
};

// ----- streams as input -----

TEST_F(Streaming, ReadsAPipeThatDeliversLessThanAskedPerRead) {
  const Bytes input = Pattern(300001);  // more than a pipe holds at once
  ToolRun run = RunIn(dir_.path(), {"/dev/stdin", "out"});
  run.stdin_bytes = input;
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input));
}

TEST_F(Streaming, RefusesAPipeThatDeliversMoreThanAnImage) {
  ToolRun run = RunIn(dir_.path(), {"/dev/stdin", "out"});
  run.stdin_bytes = Pattern(ImageSize + 1);
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: /dev/stdin: larger than 524288 bytes\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// ----- outputs that are not regular files: written directly, never replaced -----

TEST_F(Streaming, FifoOutputIsWrittenIntoNotReplaced) {
  const Bytes input = Pattern(12345);
  WriteBytes(dir_ / "in", input);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = ReadBytes(dir_ / "fifo"); });

  const Outcome outcome = RunHere({"in", "fifo"});
  reader.join();

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(received, Converted(input));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

struct Device {
  const char* name;
  unsigned minor;  // of the memory devices, major 1
  int exit_code;
  std::string message;
};

class Devices : public Streaming, public ::testing::WithParamInterface<Device> {};

// Private nodes in the scratch directory: a faulty build run as root must
// not be able to replace the system's own.
TEST_P(Devices, AreWrittenDirectlyAndStayDevices) {
  if (!IsRoot()) {
    GTEST_SKIP() << "making device nodes needs root";
  }
  const Device& device = GetParam();
  ASSERT_EQ(mknod((dir_ / device.name).c_str(), S_IFCHR | 0666, makedev(1, device.minor)), 0);
  WriteBytes(dir_ / "in", Pattern(10));

  const Outcome outcome = RunHere({"in", device.name});

  EXPECT_EQ(outcome.exit_code, device.exit_code);
  EXPECT_EQ(outcome.err, device.message);
  EXPECT_TRUE(fs::is_character_file(dir_ / device.name));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", device.name}));
}

INSTANTIATE_TEST_SUITE_P(MemoryDevices, Devices,
                         ::testing::Values(Device{"null", 3, 0, ""},
                                           Device{"full", 7, 1, "pairswap: full: No space left on device\n"}),
                         [](const auto& info) { return info.param.name; });

// ----- standard output and descriptors as the output -----

class Streams : public Streaming, public ::testing::WithParamInterface<const char*> {};

// The link chain of /dev/stdout ends at a pipe, which has no path: the pipe
// is written as it is.
TEST_P(Streams, IntoAPipe) {
  SKIP_ON_PLAIN_POSIX("/proc links");
  const Bytes input = Pattern(2345);
  WriteBytes(dir_ / "in", input);
  const Outcome outcome = RunHere({"in", GetParam()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(Bytes(outcome.out.begin(), outcome.out.end()), Converted(input));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

// With the shell's redirection, the file it opened gets the image.
TEST_P(Streams, RedirectedToAFile) {
  SKIP_ON_PLAIN_POSIX("/proc links");
  const Bytes input = Pattern(99);
  WriteBytes(dir_ / "in", input);
  ToolRun run = RunIn(dir_.path(), {"in", GetParam()});
  run.wrapper = {"sh", "-c", "exec \"$@\" > redirected", "sh"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "redirected"), Converted(input));
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, Streams,
                         ::testing::Values("/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '/');
                           return name;
                         });

// ----- the process's own descriptors as the output -----

struct Descriptor {
  const char* name;
  std::string shell;   // runs the tool as "$@" and leaves the result in "result"
  std::string before;  // what "result" holds beforehand, where it exists
  std::string prefix;  // what must stand before the image
  std::string suffix;  // and after it
};

class OwnDescriptors : public Streaming, public ::testing::WithParamInterface<Descriptor> {};

// Written through the descriptor at its offset, as cat would: never cut,
// never opened anew, so what was there before stays.
TEST_P(OwnDescriptors, AreWrittenWhereTheyStand) {
  SKIP_ON_PLAIN_POSIX("/proc links");
  const Descriptor& descriptor = GetParam();
  const Bytes input = Pattern(999);
  WriteBytes(dir_ / "in", input);
  if (!descriptor.before.empty()) {
    WriteBytes(dir_ / "result", Bytes(descriptor.before.begin(), descriptor.before.end()));
  }
  ToolRun run = RunIn(dir_.path(), {});
  run.wrapper = {"sh", "-c", descriptor.shell, "sh"};
  run.args = {"in"};

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  Bytes expected(descriptor.prefix.begin(), descriptor.prefix.end());
  const Bytes image = Converted(input);
  expected.insert(expected.end(), image.begin(), image.end());
  expected.insert(expected.end(), descriptor.suffix.begin(), descriptor.suffix.end());
  EXPECT_EQ(ReadBytes(dir_ / "result"), expected);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "result"}));
}

INSTANTIATE_TEST_SUITE_P(
    Shell, OwnDescriptors,
    ::testing::Values(
        Descriptor{"AppendedToALog", "exec \"$@\" /dev/stdout >> result", "IMPORTANT\n", "IMPORTANT\n", ""},
        Descriptor{"BetweenHeaderAndTrailer", "{ echo HEADER; \"$@\" /dev/stdout; echo TRAILER; } > result",
                   "", "HEADER\n", "TRAILER\n"},
        Descriptor{"ThroughDevFd", "exec 3> result; printf '#' >&3; \"$@\" /dev/fd/3", "", "#", ""},
        Descriptor{"ThroughProcPid", "exec \"$@\" /proc/$$/fd/1 > result", "", "", ""}),
    [](const auto& info) { return info.param.name; });

// A descriptor open for reading only is not written, and not opened anew
// for writing either.
TEST_F(Streaming, OwnDescriptorOpenForReadingIsRefused) {
  SKIP_ON_PLAIN_POSIX("/proc links");
  const Bytes input = Pattern(999);
  WriteBytes(dir_ / "in", input);
  ToolRun run = RunIn(dir_.path(), {"in", "/dev/fd/4"});
  run.wrapper = {"sh", "-c", "exec 4< in; exec \"$@\"", "sh"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: /dev/fd/4: Bad file descriptor\n");
  EXPECT_EQ(ReadBytes(dir_ / "in"), input);
}

// ----- converting a stream in place -----

// It would be written back into itself: a pipe's only reader is then the
// tool, and it would wait for ever. Refused at once, before reading.
TEST_F(Streaming, InPlaceNeedsARegularFile) {
  ToolRun run = RunIn(dir_.path(), {"/dev/stdin"});
  run.stdin_bytes = Pattern(100);
  run.wrapper = {"timeout", "20"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: /dev/stdin: not a regular file; converting in place needs one\n");
  EXPECT_TRUE(dir_.Names().empty());
}

// ----- block devices: the whole image must fit -----

// A loop device over a file in the scratch directory, detached again when
// the object goes, also when a test fails.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& backing) {
    if (!IsRoot()) {
      missing_ = "attaching a loop device needs root";
    } else if (access("/dev/loop-control", R_OK | W_OK) != 0) {
      missing_ = "no loop devices";
    } else if (!Shell("command -v losetup >/dev/null")) {
      missing_ = "losetup is missing";
    }
    if (!missing_.empty()) {
      return;
    }
    if (FILE* pipe = popen(("losetup -f --show '" + backing.string() + "'").c_str(), "r")) {
      char line[256] = {};
      if (fgets(line, sizeof line, pipe) != nullptr) {
        path_ = line;
        path_.erase(path_.find_last_not_of('\n') + 1);
      }
      pclose(pipe);
    }
    if (path_.empty()) {
      throw std::runtime_error("no free loop device");
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) {
      Shell("losetup -d " + path_);
    }
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string missing_;
  std::string path_;
};

struct BlockDevice {
  const char* name;
  std::size_t size;
  bool fits;
};

class BlockDevices : public Streaming, public ::testing::WithParamInterface<BlockDevice> {};

// A flash chip smaller than the image is refused before a byte is written,
// with both sizes; a larger one gets the image at its start and keeps the
// rest.
TEST_P(BlockDevices, TakeTheImageOnlyWhereItFits) {
  const BlockDevice& device = GetParam();
  const Bytes old = Pattern(device.size, 3);
  WriteBytes(dir_ / "chip", old);
  const LoopDevice loop(dir_ / "chip");
  if (!loop.missing().empty()) {
    GTEST_SKIP() << loop.missing();
  }
  const Bytes input = Pattern(3001);
  WriteBytes(dir_ / "in", input);

  const Outcome outcome = RunHere({"in", loop.path()});

  if (device.fits) {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    Bytes expected = Converted(input);
    expected.insert(expected.end(), old.begin() + ImageSize, old.end());
    EXPECT_EQ(ReadBytes(dir_ / "chip"), expected);
  } else {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + loop.path() + ": the device has room for " +
                               std::to_string(device.size) + " bytes, fewer than the image's 524288\n");
    EXPECT_EQ(ReadBytes(dir_ / "chip"), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Loop, BlockDevices,
                         ::testing::Values(BlockDevice{"SmallerThanTheImage", 256 * 1024, false},
                                           BlockDevice{"LargerThanTheImage", 1024 * 1024, true}),
                         [](const auto& info) { return info.param.name; });

// ----- a descriptor's file on a nearly full disk -----

struct FullDisk {
  const char* name;
  const char* wrapper;  // runs the tool, "$@"
};

class NearlyFullDisk : public Streaming, public ::testing::WithParamInterface<FullDisk> {};

// `pairswap in /dev/stdout >> log` on a file system with less room than the
// image: refused before the log changes, where room can be reserved and,
// through the free space, where it cannot. The small tmpfs lives in a
// private mount namespace, gone with the run whatever happens.
TEST_P(NearlyFullDisk, RefusesBeforeTheLogChanges) {
  SKIP_ON_PLAIN_POSIX("/proc links");
  if (!IsRoot()) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  WriteBytes(dir_ / "in", Pattern(999));
  fs::create_directory(dir_ / "mnt");
  ToolRun run = RunIn(dir_.path(), {"in"});
  run.wrapper = {"unshare",
                 "--mount",
                 "--propagation",
                 "private",
                 "sh",
                 "-c",
                 "mount -t tmpfs -o size=256k tmpfs mnt && printf 'IMPORTANT\\n' > mnt/log || exit 99; " +
                     std::string(GetParam().wrapper) +
                     " \"$@\" /dev/stdout >> mnt/log; status=$?; cp mnt/log log; exit $status",
                 "sh"};

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: /dev/stdout: No space left on device\n");
  EXPECT_EQ(ReadBytes(dir_ / "log"), Bytes({'I', 'M', 'P', 'O', 'R', 'T', 'A', 'N', 'T', '\n'}));
}

INSTANTIATE_TEST_SUITE_P(
    FullTmpfs, NearlyFullDisk,
    ::testing::Values(FullDisk{"RoomReserved", ""},
                      FullDisk{"NoReservation",
                               "strace -f -qq -o /dev/null -e inject=fallocate:error=EOPNOTSUPP --"}),
    [](const auto& info) { return info.param.name; });

// ----- another process's descriptor -----

// A process that holds `path` open for reading and writing as descriptor 3
// until the object goes.
class Holder {
 public:
  explicit Holder(const fs::path& path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR);
      if (fd < 0 || dup2(fd, 3) < 0) {
        _exit(126);
      }
      execlp("sleep", "sleep", "60", nullptr);
      _exit(127);
    }
    // Until the child has its descriptor 3 on the file.
    const std::string link = "/proc/" + std::to_string(pid_) + "/fd/3";
    for (int tries = 0; tries < 2000 && fs::read_symlink(link, error_) != path; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  [[nodiscard]] std::string Descriptor() const { return "/proc/" + std::to_string(pid_) + "/fd/3"; }

 private:
  pid_t pid_ = -1;
  std::error_code error_;
};

// That process may write the file at its own offset, past the image's end:
// written through its descriptor, the file could end as a mix. Refused, with
// the name to give instead; on the plain POSIX road the link is followed
// like any other, and the file it names is replaced.
TEST_F(Streaming, AnotherProcesssOpenFileIsNeverAMix) {
  const Bytes old = Pattern(600000, 5);
  WriteBytes(dir_ / "big", old);
  const Bytes input = Pattern(4001);
  WriteBytes(dir_ / "in", input);
  const Holder holder(dir_ / "big");

  const Outcome outcome = RunHere({"in", holder.Descriptor()});

  if (PlainPosixBuild) {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(ReadBytes(dir_ / "big"), Converted(input));
  } else {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + holder.Descriptor() + ": its target " + (dir_ / "big").string() +
                               ": a file that another process holds open; give its own name instead\n");
    EXPECT_EQ(ReadBytes(dir_ / "big"), old);
  }
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "big"}));
}

// ----- a reader that stops reading -----

// A reader that takes a little and goes: the run says that it got part of
// the image (with SIGPIPE ignored, as some callers leave it).
TEST_F(Streaming, AReaderThatGoesIsSaidToHaveGotPart) {
  WriteBytes(dir_ / "in", Pattern(999));
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = open((dir_ / "fifo").c_str(), O_RDONLY);
    std::uint8_t some[1000];
    if (fd >= 0) {
      EXPECT_GT(read(fd, some, sizeof some), 0);
      close(fd);
    }
  });
  ToolRun run = RunIn(dir_.path(), {"in", "fifo"});
  run.ignored_signals = {SIGPIPE};

  const Outcome outcome = RunTool(run);
  reader.join();

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: fifo: Broken pipe; the reader got part of the image\n");
}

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
