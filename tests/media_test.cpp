// Where images really live: FAT32, exFAT and NTFS sticks (real file systems
// on loop images, through FUSE), and a file mounted over the output, as a
// container mounts one. The replacement stays atomic where the medium can
// rename, and a failed write on the medium leaves the old file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

const Medium Fat32{"FAT32", "mkfs.vfat -F 32 IMAGE", "fusefat -o rw+ -o allow_other DEVICE DIR"};
const Medium ExFat{"exFAT", "mkfs.exfat IMAGE", "mount.exfat-fuse -o allow_other DEVICE DIR"};
const Medium Ntfs{"NTFS", "mkntfs -F -Q IMAGE", "ntfs-3g -o allow_other DEVICE DIR"};

std::string Text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct Form {
  const char* name;
  std::vector<std::string> args;
  bool output_exists;
};

class OnMedium : public ::testing::TestWithParam<std::tuple<Medium, bool, Form>> {};

TEST_P(OnMedium, ReplacesAtomicallyAndLeavesNothingBehind) {
  const auto& [medium, as_nobody, form] = GetParam();
  const MountedImage mounted(medium);
  if (!mounted.missing().empty()) {
    GTEST_SKIP() << mounted.missing();
  }
  const fs::path dir = mounted.dir();
  const std::string output = form.args.back();
  const Bytes input = Pattern(3001);
  const Bytes old = Pattern(100, 8);
  WriteBytes(dir / "in", input);
  if (form.output_exists && output != "in") {
    WriteBytes(dir / output, old);
  }
  const auto names = NamesIn(dir);
  const ScratchDir logs;  // outside the medium, writable by the tool's user
  fs::permissions(logs.path(), static_cast<fs::perms>(0777));
  ToolRun run = RunIn(dir, form.args);
  run.as_nobody = as_nobody;

  if (form.output_exists) {  // a write that fails on the medium
    run.file_size_limit = ImageSize / 2;
    const Outcome failed = RunTool(run);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(ReadBytes(dir / output), output == "in" ? input : old);
    EXPECT_EQ(NamesIn(dir), names);
    run.file_size_limit.reset();
  }
  run.wrapper = {
      "strace", "-f", "-qq", "-o", (logs / "trace").string(), "-e", "trace=rename,renameat,renameat2", "--"};
  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir / output), Converted(input));
  auto expected = names;
  expected.insert(output);
  EXPECT_EQ(NamesIn(dir), expected);
  // The new file was renamed onto the output: no in-place fallback.
  EXPECT_NE(Text(logs / "trace").find(", \"" + output + "\") = 0"), std::string::npos)
      << Text(logs / "trace");
}

INSTANTIATE_TEST_SUITE_P(Media, OnMedium,
                         ::testing::Combine(::testing::Values(Fat32, ExFat, Ntfs), ::testing::Bool(),
                                            ::testing::Values(Form{"NewOutput", {"in", "out"}, false},
                                                              Form{"ExistingOutput", {"in", "out"}, true},
                                                              Form{"InPlace", {"in"}, true})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "AsNobody" : "AsRoot") +
                                  std::get<2>(info.param).name;
                         });

// A medium without unnamed temporary files takes the named path: the fault
// and signal tests must hold there as well. They run again, as a child of
// this test, with their scratch directories on exFAT.
TEST(Media, FaultTestsHoldWhereTheNewFileMustBeNamed) {
  const MountedImage mounted(ExFat);
  if (!mounted.missing().empty()) {
    GTEST_SKIP() << mounted.missing();
  }
  const ScratchDir logs;
  const std::string filter =
      "Syscalls/*:Signals/*:Faults.FileSize*:Faults.ReadError*:Faults.Interrupted*:Faults.Ignored*:"
      "Faults.StopDuring*:Faults.FailedFlush*";
  const std::string command = "TMPDIR='" + mounted.dir().string() + "' /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter='" + filter + "' >'" + (logs / "log").string() + "' 2>&1";
  EXPECT_TRUE(Shell(command)) << Text(logs / "log");
  const std::string log = Text(logs / "log");
  EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
  EXPECT_NE(log.find("[  PASSED  ]"), std::string::npos) << log;
}

// A file mounted over the output (docker run -v ./rom.bin:/data/rom.bin)
// cannot be renamed over: it is written in place. The mount lives in a mount
// namespace of the run's own, so it goes with the run whatever happens.
TEST(BindMount, OutputMountedOverIsWrittenInPlace) {
  if (!IsRoot() || !Shell("command -v unshare >/dev/null")) {
    GTEST_SKIP() << "bind mounts need root and unshare";
  }
  const ScratchDir dir;
  const Bytes input = Pattern(4444);
  WriteBytes(dir / "in", input);
  WriteBytes(dir / "rom.bin", Pattern(10, 1));
  WriteBytes(dir / "host.bin", Pattern(20, 2));
  ToolRun run = RunIn(dir.path(), {"in", "rom.bin"});
  run.wrapper = {
      "unshare", "-m", "--propagation", "private", "sh", "-c", "mount --bind host.bin rom.bin && exec \"$@\"",
      "sh"};

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir / "host.bin"), Converted(input));
  EXPECT_EQ(ReadBytes(dir / "rom.bin"), Pattern(10, 1));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"host.bin", "in", "rom.bin"}));
}

}  // namespace
}  // namespace pairswap::testing
