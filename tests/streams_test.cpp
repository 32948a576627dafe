// Streams: pipes as input, and outputs that are not regular files (FIFOs,
// memory devices, a reader that goes): written as they are, never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/streaming.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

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

}  // namespace
}  // namespace pairswap::testing
