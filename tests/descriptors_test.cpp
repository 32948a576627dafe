// Standard output and descriptors as the output: a pipe is written as it
// is, a file reached through a descriptor at its offset, never cut or opened
// anew, refused before it changes where the image cannot fit, and never one
// that another process holds open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "image/image.hpp"
#include "support/private_mounts.hpp"
#include "support/scratch.hpp"
#include "support/streaming.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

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
  if (const std::string missing = PrivateMountsMissing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  WriteBytes(dir_ / "in", Pattern(999));
  fs::create_directory(dir_ / "mnt");
  ToolRun run = RunIn(dir_.path(), {"in"});
  run.wrapper = InPrivateMounts(
      "mount -t tmpfs -o size=256k tmpfs mnt && printf 'IMPORTANT\\n' > mnt/log || exit 99; " +
      std::string(GetParam().wrapper) +
      " \"$@\" /dev/stdout >> mnt/log; status=$?; cp mnt/log log; exit $status");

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

}  // namespace
}  // namespace pairswap::testing
