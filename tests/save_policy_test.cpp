// The save's decisions, against a fake system: for each kind of output and
// each step that fails in each way, whether the image replaced the output,
// was written in place, or was refused; what the output's name holds
// afterwards; whether anything is left beside it; and what is reported. The
// run's own wiring is driven through the same fake: a drop of two files is
// refused before any file is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "files/files.hpp"
#include "run.hpp"
#include "support/scratch.hpp"

namespace pairswap::testing {
namespace {

// The steps of the system that a row may make fail.
enum class Step {
  Find,
  MakeNewFile,
  GiveOldIdentity,
  WriteNewFile,
  PutInPlace,
  FlushFolder,
  OpenInPlace,
  WriteInPlace
};

// What the output's name holds: nothing, the old file, the new image, or
// part of it over the old file.
enum class Holds { Nothing, Old, Image, Damaged };

// A pretend output and what the save did to it.
struct Disk {
  OutputKind kind = OutputKind::Regular;
  std::map<Step, Failure> failing;
  bool stop_requested = false;  // a stop came while the save was held
  Bytes image;                  // what the save is given to write

  Holds holds = Holds::Old;
  bool new_file = false;  // a new file beside the output
  std::optional<Bytes> new_content;
  bool made_while_stops_free = false;
  bool identity_asked = false;
  bool find_asked = false;
  std::size_t reached_on_failure = 1000;  // bytes that reach the output before a failed write fails
  bool in_place_asked = false;
  bool written_while_held = false;
};

class FakeOutput final : public Output {
 public:
  explicit FakeOutput(Disk& disk) : disk_(disk) {}

  [[nodiscard]] OutputKind Kind() const override { return disk_.kind; }
  void HoldStops() override { held_ = true; }
  [[nodiscard]] bool StopRequested() const override { return held_ && disk_.stop_requested; }

  Status MakeNewFile() override {
    disk_.made_while_stops_free = disk_.made_while_stops_free || !held_;
    return Do(Step::MakeNewFile, [&] { disk_.new_file = true; });
  }
  Status GiveOldIdentity() override {
    disk_.identity_asked = true;
    return Do(Step::GiveOldIdentity, [] {});
  }
  Status WriteNewFile(ByteSpan image) override {
    return Do(Step::WriteNewFile, [&] { disk_.new_content = Bytes(image.begin(), image.end()); });
  }
  Status PutInPlace() override {
    return Do(Step::PutInPlace, [&] {
      disk_.holds = disk_.new_content == disk_.image ? Holds::Image : Holds::Damaged;
      disk_.new_file = false;
    });
  }
  Status FlushFolder() override {
    return Do(Step::FlushFolder, [] {});
  }
  void DiscardNewFile() override { disk_.new_file = false; }
  Status OpenInPlace(std::uint64_t /*size*/) override {
    return Do(Step::OpenInPlace, [] {});
  }
  Status WriteInPlace(ByteSpan image, std::size_t& reached) override {
    const bool whole = Bytes(image.begin(), image.end()) == disk_.image;
    disk_.in_place_asked = true;
    disk_.written_while_held = held_;
    reached = image.size();
    const Status status =
        Do(Step::WriteInPlace, [&] { disk_.holds = whole ? Holds::Image : Holds::Damaged; });
    if (!status.ok()) {
      reached = disk_.reached_on_failure;
      disk_.holds = reached == 0 ? disk_.holds : Holds::Damaged;  // it failed part-way
    }
    return status;
  }

 private:
  template <typename Work>
  Status Do(Step step, const Work& work) {
    if (const auto failing = disk_.failing.find(step); failing != disk_.failing.end()) {
      return Failed(failing->second, "injected");
    }
    work();
    return Fine();
  }

  Disk& disk_;
  bool held_ = false;
};

// Only what the run asks of a system; the input is a real file.
class FakeSystem final : public System {
 public:
  explicit FakeSystem(Disk& disk) : disk_(disk) {}

  bool StartedByDrop() override { return started_by_drop; }
  void HoldConsoleOnFailure() override { held_console = true; }
  void WriteError(const Path& message) override { errors += message; }
  bool ExistsAsFile(const PathChar* /*path*/) override { return output_exists; }
  bool SameFile(const PathChar* /*one*/, const PathChar* /*other*/) override { return same_file; }
  Status FindOutput(const PathChar* /*path*/, std::unique_ptr<Output>& output, Path& /*target*/) override {
    disk_.find_asked = true;
    if (const auto failing = disk_.failing.find(Step::Find); failing != disk_.failing.end()) {
      return Failed(failing->second, "injected");
    }
    output = std::make_unique<FakeOutput>(disk_);
    return Fine();
  }

  bool started_by_drop = false;
  bool output_exists = false;
  bool same_file = false;
  bool held_console = false;
  Path errors;

 private:
  Disk& disk_;
};

struct Row {
  const char* name;
  OutputKind kind;
  std::map<Step, Failure> failing;
  bool stop = false;
  // Expected:
  Holds holds;
  Failure reported;
  std::size_t reached_on_failure = 1000;
};

// What a failure part-way says it left: an output that is neither old nor
// new, or a reader that got part of the image.
const char* Consequence(OutputKind kind, Holds holds) {
  if (holds != Holds::Damaged) {
    return nullptr;
  }
  return kind == OutputKind::Pipe ? "the reader got part of the image" : "the output is now incomplete";
}

constexpr auto New = OutputKind::New;
constexpr auto Regular = OutputKind::Regular;
constexpr auto Stream = OutputKind::Stream;
constexpr auto Pipe = OutputKind::Pipe;

class SavePolicy : public ::testing::TestWithParam<Row> {};

TEST_P(SavePolicy, ReplacesWritesInPlaceOrRefuses) {
  const Row& row = GetParam();
  Disk disk;
  disk.kind = row.kind;
  disk.holds = row.kind == New ? Holds::Nothing : Holds::Old;
  disk.failing = row.failing;
  disk.stop_requested = row.stop;
  disk.reached_on_failure = row.reached_on_failure;
  FakeSystem system(disk);
  const auto image = CreateImageBuffer();
  ASSERT_NE(image, nullptr);
  const Bytes pattern = Pattern(1001);
  std::copy(pattern.begin(), pattern.end(), image->begin());
  disk.image = Bytes(image->begin(), image->end());

  Path target;
  const Status status = SaveOutputImage(system, Widen("out").c_str(), *image, target);

  EXPECT_EQ(status.failure, row.reported);
  EXPECT_EQ(disk.holds, row.holds);
  EXPECT_STREQ(status.consequence, Consequence(row.kind, row.holds))
      << "the message must say when, and only when, part of the image went out";
  if (disk.in_place_asked) {
    EXPECT_EQ(disk.written_while_held, row.kind != Pipe)
        << "stops are held while a file or device is written, and only then";
  }
  EXPECT_FALSE(disk.new_file) << "a new file was left beside the output";
  EXPECT_FALSE(disk.made_while_stops_free) << "the new file was made before stops were held";
  EXPECT_EQ(disk.identity_asked, row.kind == Regular && !row.failing.contains(Step::MakeNewFile) &&
                                     !row.failing.contains(Step::Find))
      << "only a replaced existing file takes over the old one's identity";
}

using F = Failure;
using S = Step;

INSTANTIATE_TEST_SUITE_P(
    Table, SavePolicy,
    ::testing::Values(
        // Nothing fails.
        Row{"NewOutputIsMade", New, {}, false, Holds::Image, F::None},
        Row{"ExistingOutputIsReplaced", Regular, {}, false, Holds::Image, F::None},
        Row{"StreamIsWritten", Stream, {}, false, Holds::Image, F::None},
        // Finding the output.
        Row{"UnwritableOutputIsRefused", Regular, {{S::Find, F::Denied}}, false, Holds::Old, F::Denied},
        // The folder takes no new file: an existing output is written in place.
        Row{"FolderRefusesANewFile", Regular, {{S::MakeNewFile, F::Denied}}, false, Holds::Image, F::None},
        Row{"FolderRefusesANewOutput", New, {{S::MakeNewFile, F::Denied}}, false, Holds::Nothing, F::Denied},
        Row{"FolderIsFull", Regular, {{S::MakeNewFile, F::NoSpace}}, false, Holds::Old, F::NoSpace},
        Row{"FolderFailsOtherwise", Regular, {{S::MakeNewFile, F::Other}}, false, Holds::Old, F::Other},
        // The owner cannot be kept: written in place, never given away.
        Row{"OwnerCannotBeGiven", Regular, {{S::GiveOldIdentity, F::Denied}}, false, Holds::Image, F::None},
        Row{"OwnerNotStored", Regular, {{S::GiveOldIdentity, F::Unsupported}}, false, Holds::Image, F::None},
        Row{"IdentityFailsOtherwise", Regular, {{S::GiveOldIdentity, F::Other}}, false, Holds::Old, F::Other},
        Row{"NewOutputTakesNoIdentity", New, {{S::GiveOldIdentity, F::Other}}, false, Holds::Image, F::None},
        // Writing or flushing the new file fails: the old file stays.
        Row{"DiskFullWhileWriting", Regular, {{S::WriteNewFile, F::NoSpace}}, false, Holds::Old, F::NoSpace},
        Row{"WriteFailsOnANewOutput", New, {{S::WriteNewFile, F::Other}}, false, Holds::Nothing, F::Other},
        Row{"WriteDeniedIsNoReasonForInPlace",
            Regular,
            {{S::WriteNewFile, F::Denied}},
            false,
            Holds::Old,
            F::Denied},
        // The rename is refused: the folder or a mount stands in the way.
        Row{"RenameDenied", Regular, {{S::PutInPlace, F::Denied}}, false, Holds::Image, F::None},
        Row{"OutputIsAMountPoint", Regular, {{S::PutInPlace, F::Busy}}, false, Holds::Image, F::None},
        Row{"OutputOnAnotherDevice",
            Regular,
            {{S::PutInPlace, F::CrossDevice}},
            false,
            Holds::Image,
            F::None},
        Row{"RenameFailsOtherwise", Regular, {{S::PutInPlace, F::Other}}, false, Holds::Old, F::Other},
        Row{"RenameOfANewOutputDenied", New, {{S::PutInPlace, F::Denied}}, false, Holds::Nothing, F::Denied},
        // After the rename: the new image is in place, and the failure is said.
        Row{"FolderFlushFails", Regular, {{S::FlushFolder, F::Other}}, false, Holds::Image, F::Other},
        Row{"FolderCannotBeFlushedOnANewOutput",
            New,
            {{S::FlushFolder, F::Other}},
            false,
            Holds::Image,
            F::Other},
        // A stop before the last check keeps the old file, also instead of
        // writing in place.
        Row{"StopKeepsTheOldFile", Regular, {}, true, Holds::Old, F::Stopped},
        Row{"StopLeavesNoNewOutput", New, {}, true, Holds::Nothing, F::Stopped},
        Row{"StopWinsOverInPlace", Regular, {{S::MakeNewFile, F::Denied}}, true, Holds::Old, F::Stopped},
        // No room for the whole image: refused before a byte changes.
        Row{"InPlaceDoesNotFit",
            Regular,
            {{S::MakeNewFile, F::Denied}, {S::OpenInPlace, F::NoSpace}},
            false,
            Holds::Old,
            F::NoSpace},
        Row{"InPlaceCannotBeOpened",
            Regular,
            {{S::PutInPlace, F::Busy}, {S::OpenInPlace, F::Denied}},
            false,
            Holds::Old,
            F::Denied},
        // Writing in place or into a stream fails part-way: reported, and said.
        Row{"InPlaceWriteFails",
            Regular,
            {{S::MakeNewFile, F::Denied}, {S::WriteInPlace, F::NoSpace}},
            false,
            Holds::Damaged,
            F::NoSpace},
        Row{"StreamWriteFails", Stream, {{S::WriteInPlace, F::NoSpace}}, false, Holds::Damaged, F::NoSpace},
        Row{"PipeWriteFails", Pipe, {{S::WriteInPlace, F::Other}}, false, Holds::Damaged, F::Other},
        Row{"WriteFailsBeforeAByte",
            Stream,
            {{S::WriteInPlace, F::NoSpace}},
            false,
            Holds::Old,
            F::NoSpace,
            0},
        Row{"InPlaceWriteFailsBeforeAByte",
            Regular,
            {{S::MakeNewFile, F::Denied}, {S::WriteInPlace, F::Other}},
            false,
            Holds::Old,
            F::Other,
            0},
        // A device too small for the image is refused before a byte is written.
        Row{"DeviceTooSmall", Stream, {{S::OpenInPlace, F::TooSmall}}, false, Holds::Old, F::TooSmall},
        // A pipe is written with stops free: one that comes ends the run
        // there and then, so none is ever found held.
        Row{"PipeIsWritten", Pipe, {}, true, Holds::Image, F::None},
        Row{"StopBeforeAStreamIsWritten", Stream, {}, true, Holds::Old, F::Stopped},
        Row{"StreamIsNeverReplaced",
            Stream,
            {{S::MakeNewFile, F::Other}, {S::PutInPlace, F::Other}},
            false,
            Holds::Image,
            F::None}),
    [](const auto& info) { return info.param.name; });

// ----- the run's wiring: two files dropped on the tool at once -----

struct Drop {
  const char* name;
  bool started_by_drop;
  bool output_exists;
  bool same_file;
  bool refused;
};

class DroppedFiles : public ::testing::TestWithParam<Drop> {};

TEST_P(DroppedFiles, AreRefusedBeforeAnyFileIsTouched) {
  const Drop& drop = GetParam();
  const ScratchDir dir;
  WriteBytes(dir / "a.bin", Pattern(10));
  Disk disk;
  disk.image = Converted(Pattern(10));
  FakeSystem system(disk);
  system.started_by_drop = drop.started_by_drop;
  system.output_exists = drop.output_exists;
  system.same_file = drop.same_file;
  const Path input = (dir / "a.bin").native();
  const Path output = Widen("b.bin");
  const Path program = Widen("pairswap");
  const PathChar* argv[] = {program.c_str(), input.c_str(), output.c_str()};

  const int status = RunConverter(3, argv, system);

  if (drop.refused) {
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(system.errors ==
                Widen("pairswap: b.bin: two files were dropped at once; drop one file at a time\n"));
    EXPECT_TRUE(system.held_console) << "the message must stay readable";
    EXPECT_FALSE(disk.find_asked) << "the output was looked at for writing";
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(system.errors.empty());
    EXPECT_EQ(disk.holds, Holds::Image);
  }
}

INSTANTIATE_TEST_SUITE_P(Explorer, DroppedFiles,
                         ::testing::Values(Drop{"TwoExistingFiles", true, true, false, true},
                                           Drop{"OutputMissing", true, false, false, false},
                                           Drop{"SameFileTwice", true, true, true, false},
                                           Drop{"FromAPrompt", false, true, false, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
