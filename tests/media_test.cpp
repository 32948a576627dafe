// Where images really live: FAT32, exFAT and NTFS sticks (real file systems
// on loop images, through FUSE), and a file mounted over the output, as a
// container mounts one. The replacement stays atomic where the medium can
// rename, and a failed write on the medium leaves the old file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

struct Form {
  const char* name;
  std::vector<std::string> args;
  bool output_exists;
};

// Whether the file system at `dir` renames a file over another, found with
// two files of its own.
bool RenamesOverAFile(const fs::path& dir) {
  WriteBytes(dir / "probe-from", Pattern(10));
  WriteBytes(dir / "probe-to", Pattern(10, 2));
  std::error_code failed;
  fs::rename(dir / "probe-from", dir / "probe-to", failed);
  fs::remove(dir / "probe-from");
  fs::remove(dir / "probe-to");
  return !failed;
}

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
  const auto names = Names(dir);
  const ScratchDir logs;  // outside the medium, writable by the tool's user
  fs::permissions(logs.path(), static_cast<fs::perms>(0777));
  ToolRun run = RunIn(dir, form.args);
  run.as_nobody = as_nobody;

  if (form.output_exists) {  // a write that fails on the medium
    run.file_size_limit = ImageSize / 2;
    const Outcome failed = RunTool(run);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(ReadBytes(dir / output), output == "in" ? input : old);
    EXPECT_EQ(Names(dir), names);
    run.file_size_limit.reset();
  }
  run.wrapper = TraceTo(logs / "trace", "rename,renameat,renameat2");
  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir / output), Converted(input));
  auto expected = names;
  expected.insert(output);
  EXPECT_EQ(Names(dir), expected);
  // The new file was renamed onto the output: no in-place fallback, unless
  // the medium's driver refuses to rename over a file (Debian 13's fusefat
  // answers EEXIST), where the manual says that the output is written in
  // place. That driver refuses it at times only (a file just closed may
  // still be held open inside it, as the output is when the tool renames),
  // so its refusal of the tool's own rename counts as well as the probe's.
  const auto calls = TracedCalls(logs / "trace");
  const bool renamed = std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call.starts_with("rename") && call.ends_with("=0");
  });
  const std::string trace = Text(logs / "trace");
  const bool refused_over_a_file = trace.find("= -1 EEXIST") != std::string::npos;
  if (!form.output_exists) {
    EXPECT_TRUE(renamed) << trace;
  } else if (!RenamesOverAFile(dir)) {
    EXPECT_FALSE(renamed) << trace;
  } else {
    EXPECT_TRUE(renamed || refused_over_a_file) << trace;
  }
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
// tests must hold there as well. They run again, as a child of this test,
// with their scratch directories on exFAT. The tests of stops need not: what
// they check (which signals are held, and when they are let through) does
// not depend on where the new file lives.
TEST(Media, FaultTestsHoldWhereTheNewFileMustBeNamed) {
  const MountedImage mounted(ExFat);
  if (!mounted.missing().empty()) {
    GTEST_SKIP() << mounted.missing();
  }
  ExpectTestsPassIn(
      mounted.dir(),
      "Syscalls/*:Faults.FileSize*:Faults.ReadError*:Faults.Interrupted*:Faults.KillAtTheRename*:"
      "Faults.NewFileIsNoLongerOpen*",
      {"Syscalls/Injected", "Faults"});
}

}  // namespace
}  // namespace pairswap::testing
