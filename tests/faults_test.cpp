// A save that fails part-way, against the built binary, with failures made
// by real mechanisms (strace's fault injection, a file-size limit): it is
// reported, and leaves the input, the old output and the folder exactly as
// they were, or, after the rename, the new image in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "image/image.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// ----- a save that fails part-way -----

struct Injection {
  const char* name;
  std::string strace;  // the -e option
  std::string reason;
};

class Injected : public Faults, public ::testing::WithParamInterface<std::tuple<Injection, bool>> {};

TEST_P(Injected, FailureLeavesEveryFileAsItWas) {
  const auto& [injection, in_place] = GetParam();
  ToolRun run =
      RunIn(dir_.path(), in_place ? std::vector<std::string>{"in"} : std::vector<std::string>{"in", "out"});
  run.wrapper = Strace({"-e", injection.strace});

  const Outcome outcome = RunTool(run);

  const std::string path = in_place ? "in" : "out";
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: " + path + ": " + injection.reason + "\n");
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Syscalls, Injected,
    ::testing::Combine(
        ::testing::Values(Injection{"Write", "inject=write:error=ENOSPC:when=1", "No space left on device"},
                          Injection{"Fsync", "inject=fsync:error=EIO", "Input/output error"},
                          Injection{"Rename", "inject=rename,renameat,renameat2:error=EIO",
                                    "Input/output error"},
                          Injection{"Fchmod", "inject=fchmod:error=EROFS", "Read-only file system"}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InPlace" : "TwoFiles");
    });

// One code, two calls: where a code means that the call is not offered, the
// save takes the way round it (the mode not given: written in place; no
// allocation ahead for a write in place after a rename across devices: the
// free space checked); where the same code is a fault, the old file stays
// and the system's words are said. The program is real, the failure
// injected.
struct AtTheCall {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> strace;  // strace's options
  const char* reason;               // nullptr: the save goes the way round, exit 0
  bool in_place;                    // where it goes round: the output's own file was written
  bool allocates = false;           // about fallocate, which plain POSIX lacks
};

void PrintTo(const AtTheCall& row, std::ostream* out) { *out << row.name; }

class ClassifiedAtTheCall : public Faults, public ::testing::WithParamInterface<AtTheCall> {};

TEST_P(ClassifiedAtTheCall, TakesTheWayRoundOnlyWhereTheCallIsNotOffered) {
  const AtTheCall& row = GetParam();
  if (row.allocates) {
    SKIP_ON_PLAIN_POSIX("an allocation ahead (fallocate)");
  }
  const std::string output = row.args.back();
  const ino_t before = Inode(dir_ / output);
  ToolRun run = RunIn(dir_.path(), row.args);
  run.wrapper = Strace(row.strace);

  const Outcome outcome = RunTool(run);

  if (row.reason != nullptr) {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + output + ": " + row.reason + "\n");
    ExpectUntouched();
    return;
  }
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / output), Converted(input_));
  EXPECT_EQ(Inode(dir_ / output) == before, row.in_place);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ClassifiedAtTheCall,
    ::testing::Values(
        AtTheCall{"ModeNotImplemented", {"in", "out"}, {"-e", "inject=fchmod:error=ENOSYS"}, nullptr, true},
        AtTheCall{
            "ModeInvalid", {"in", "out"}, {"-e", "inject=fchmod:error=EINVAL"}, "Invalid argument", false},
        AtTheCall{
            "AllocationNotImplemented",
            {"in", "out"},
            {"-e", "inject=rename,renameat,renameat2:error=EXDEV", "-e", "inject=fallocate:error=ENOSYS"},
            nullptr,
            true,
            true},
        AtTheCall{
            "AllocationInvalid",
            {"in", "out"},
            {"-e", "inject=rename,renameat,renameat2:error=EXDEV", "-e", "inject=fallocate:error=EINVAL"},
            "Invalid argument",
            false,
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each flush of a save fails in turn, in each form, and is reported. Every
// flush before the new image takes the output's name protects the old file:
// its failure leaves every file as it was. Those after it (the file under
// its final name, the folder) come too late for that: the new image is in
// place, but may not survive a power cut. Either way nothing is left beside
// the output, the first flush keeps the old file, the last leaves the new
// image, and once one leaves the new image every later one does. How many
// flushes a save makes is read from a traced run of the same form.
class FlushFailure : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FlushFailure, BeforeTheRenameKeepsTheOldFileAfterItIsReported) {
  const std::vector<std::string>& args = GetParam();
  const std::string output = args.back();
  const ScratchDir logs;
  int flushes = 0;
  {
    const ScratchDir copy;
    WriteBytes(copy / "in", input_);
    WriteBytes(copy / "out", old_output_, 0640);
    ToolRun traced = RunIn(copy.path(), args);
    traced.wrapper = TraceTo(logs / "trace", "fsync,fdatasync");
    ASSERT_EQ(RunTool(traced).exit_code, 0);
    const std::vector<Call> calls = CallsOn(logs / "trace");
    flushes =
        static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.ok; }));
  }
  ASSERT_GE(flushes, 2) << "the image and the folder are each flushed";
  bool in_place = false;
  for (int failing = 1; failing <= flushes; ++failing) {
    SCOPED_TRACE("flush " + std::to_string(failing) + " of " + std::to_string(flushes));
    ToolRun run = RunIn(dir_.path(), args);
    run.wrapper = Strace({"-e", "inject=fsync,fdatasync:error=EIO:when=" + std::to_string(failing)});
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 1);
    const bool replaced = fs::exists(dir_ / output) && ReadBytes(dir_ / output) == Converted(input_);
    EXPECT_EQ(outcome.err,
              "pairswap: " + output + ": Input/output error" +
                  (replaced ? "; the new image is in place, but may not be on disk yet\n" : "\n"));
    EXPECT_FALSE(in_place && !replaced) << "an earlier flush left the new image, this one the old file";
    EXPECT_FALSE(failing == 1 && replaced) << "the first flush must protect the old file";
    in_place = replaced;
    if (replaced) {
      EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out", output}));
      WriteBytes(dir_ / "in", input_);
      WriteBytes(dir_ / "out", old_output_, 0640);
      fs::remove(dir_ / "new");
    } else {
      ExpectUntouched();
    }
  }
  EXPECT_TRUE(in_place) << "the last flush, the folder's, comes after the rename";
}

INSTANTIATE_TEST_SUITE_P(Forms, FlushFailure, ::testing::ValuesIn(SaveForms), SaveFormName);

TEST_F(Faults, FileSizeLimitMidWriteLeavesEveryFileAsItWas) {
  for (const auto& args : {std::vector<std::string>{"in", "out"}, std::vector<std::string>{"in"}}) {
    ToolRun run = RunIn(dir_.path(), args);
    run.file_size_limit = ImageSize / 2;
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + args.back() + ": File too large\n");
    ExpectUntouched();
  }
}

TEST_F(Faults, ReadErrorIsReportedAndNothingWritten) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-P", (dir_ / "in").string(), "-e", "inject=read:error=EIO:when=2"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: in: Input/output error\n");
  ExpectUntouched();
}

TEST_F(Faults, InterruptedReadsAndWritesAreRetried) {
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-P", (dir_ / "in").string(), "-e", "inject=read:error=EINTR:when=1..2", "-e",
                        "inject=write:error=EINTR:when=1..3"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// A file system with no extended attributes at all (the kernel's vfat and
// exfat: every attribute call says EOPNOTSUPP) has no access list or label
// to carry or to remove: the new file is still renamed over the output,
// never written in place.
TEST_F(Faults, NoExtendedAttributesOnTheFileSystemStillReplaces) {
  const ScratchDir logs;
  for (const auto& args : {std::vector<std::string>{"in", "out"}, std::vector<std::string>{"in"}}) {
    SCOPED_TRACE(args.back());
    ToolRun run = RunIn(dir_.path(), args);
    const std::string attributes = "flistxattr,fgetxattr,fsetxattr,fremovexattr";
    run.wrapper = TraceTo(logs / "trace", "rename,renameat,renameat2," + attributes,
                          {"-e", "inject=" + attributes + ":error=EOPNOTSUPP"});
    const Outcome outcome = RunTool(run);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(ReadBytes(dir_ / args.back()), Converted(input_));
    const std::vector<Call> calls = CallsOn(logs / "trace");
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call& call) {
      return call.name.starts_with("rename") && call.ok;
    })) << "the new file was not renamed over the output";
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
    Stage();
  }
}

// ----- memory the system will not give -----

// Under a limit on its address space (ulimit -v) the tool either saves, or
// says "out of memory" and leaves every file as it was: the refusal needs no
// memory it may not get, so no limit ends the run by a signal. The limits go
// down from well above what a save needs to where the tool cannot even start
// (the loader says so, or the system ends it in exec).
#if defined(PAIRSWAP_EMULATOR) || defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSpaceIsTheTools = false;  // the emulator's or the sanitizers' own is limited too
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSpaceIsTheTools = false;
#else
constexpr bool AddressSpaceIsTheTools = true;
#endif
#else
constexpr bool AddressSpaceIsTheTools = true;
#endif

TEST_F(Faults, MemoryRefusedIsSaidWithEveryFileAsItWas) {
  if (!AddressSpaceIsTheTools) {
    GTEST_SKIP() << "an emulator or a sanitizer's runtime needs far more address space than the tool";
  }
  constexpr rlim_t Small = 16 * 1024;
  const auto run_under = [this](rlim_t limit) {
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.address_space_limit = limit;
    return RunTool(run);
  };
  // A start that failed before the tool could say anything of its own (the
  // loader's message names the binary's path, never as the tool's own line).
  const auto not_started = [](const Outcome& outcome) {
    return !outcome.err.starts_with("pairswap: ") &&
           (outcome.exit_code == 127 || outcome.signal == SIGKILL || outcome.signal == SIGSEGV);
  };
  int refused = 0;
  int saved = 0;
  // Whether the tool started under `limit`; each run that did is checked.
  const auto started_under = [&](rlim_t limit) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit / 1024));
    const Outcome outcome = run_under(limit);
    if (not_started(outcome)) {
      ExpectUntouched();
      return false;
    }
    EXPECT_EQ(outcome.signal, 0) << outcome.err;
    if (outcome.exit_code == 0) {
      ++saved;
      EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
      Stage();
    } else {
      ++refused;
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_EQ(outcome.err, "pairswap: out of memory\n");
      ExpectUntouched();
      Stage();
    }
    return true;
  };
  // Down 256 KiB at a time to where the tool no longer starts, then 16 KiB
  // at a time through the last 256 KiB above it, where the least is left.
  constexpr rlim_t Step = 16 * Small;
  rlim_t lowest = 8 * 1024 * 1024;
  while (lowest > Step && started_under(lowest - Step)) {
    lowest -= Step;
  }
  for (rlim_t limit = lowest - Small; limit > lowest - Step && started_under(limit); limit -= Small) {
  }
  EXPECT_GT(saved, 0) << "no limit was high enough to save";
  EXPECT_GT(refused, 0) << "no limit refused the image's memory";
}

}  // namespace
}  // namespace pairswap::testing
