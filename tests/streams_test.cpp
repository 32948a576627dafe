// Streams: pipes and devices as input, and outputs that are not regular files
// (FIFOs, devices, standard output): written as they are, never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "image/image.hpp"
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

}  // namespace
}  // namespace pairswap::testing
