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

// The table's rows name only what differs from the usual: every field left
// out keeps its default, which is what designated initializers are for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pairswap::testing {
namespace {

// The steps of the system that a row may make fail. The parts of the old
// identity fail one by one; the in-place write fails at its first byte or
// part-way.
enum class Step {
  Find,
  MakeNewFile,
  GiveOwner,
  GiveMode,
  GiveAccessList,
  GiveLabel,
  GiveUserAttributes,
  WriteNewFile,
  PutInPlace,
  FlushFolder,
  Discard,
  OpenInPlace,
  WriteInPlaceAtStart,
  WriteInPlace
};

// What the output's name holds: nothing, the old file, the new image, or
// part of it over the old file.
enum class Holds { Nothing, Old, Image, Damaged };

// The room a write in place would find: what the file system says, and
// what is really there (a quota that the free space does not show).
struct RoomFacts {
  Failure reserved = Failure::None;  // None: allocated ahead; Unsupported; NoSpace
  bool copy_on_write = false;
  std::optional<std::uint64_t> free = UINT64_MAX;
  std::uint64_t size_limit = UINT64_MAX;
  std::uint64_t capacity = 0;  // a device's size, where it says
  bool fits = true;
};

// What the system finds, beyond the steps that fail.
struct Facts {
  bool stop_before = false;        // a stop came before the save began
  std::optional<Step> stop_after;  // one comes once this step has run
  bool append_only = false;        // the folder lets no name go: no rename away, no removal
  bool append_only_seen = true;    // the system can tell that it is
  bool unnamed_files = true;       // new files can be made without a name
  bool folder_removed = false;
  RoomFacts room;
};

// A pretend output and what the save did to it.
struct Disk {
  OutputKind kind = OutputKind::Regular;
  std::map<Step, Failure> failing;
  Facts facts;
  Bytes image;  // what the save is given to write

  Holds holds = Holds::Old;
  // The output's owner, mode, access list and label are the old file's
  // (always so for an existing file written in place).
  bool identity_kept = true;
  bool new_file = false;   // a new file exists, named or not
  bool new_named = false;  // ... with a name beside the output
  std::optional<Bytes> new_content;
  bool new_identity = false;
  bool stop_arrived = false;
  bool made_while_stops_free = false;
  bool find_asked = false;
  bool written_in_place = false;
  bool written_while_held = false;
};

constexpr const char* NewName = "dir/.pairswap-new";

class FakeOutput final : public Output {
 public:
  explicit FakeOutput(Disk& disk) : disk_(disk) {}

  [[nodiscard]] OutputKind Kind() const override { return disk_.kind; }
  void HoldStops() override { held_ = true; }
  [[nodiscard]] bool StopRequested() const override {
    return held_ && (disk_.facts.stop_before || disk_.stop_arrived);
  }
  bool FolderKeepsEveryName() override { return disk_.facts.append_only && disk_.facts.append_only_seen; }
  bool FolderRemoved() override { return disk_.facts.folder_removed; }

  Status MakeNewFile(Naming naming) override {
    disk_.made_while_stops_free = disk_.made_while_stops_free || !held_;
    if (naming == Naming::Unnamed && !disk_.facts.unnamed_files) {
      return Failed(Failure::Unsupported, "no unnamed files");
    }
    return Do(Step::MakeNewFile, [&] {
      disk_.new_file = true;
      disk_.new_named = !disk_.facts.unnamed_files;
    });
  }
  Identity GiveOldIdentity() override {
    Identity given;
    for (auto [step, part] :
         {std::pair{Step::GiveOwner, &given.owner}, std::pair{Step::GiveMode, &given.mode},
          std::pair{Step::GiveAccessList, &given.access_list}, std::pair{Step::GiveLabel, &given.label},
          std::pair{Step::GiveUserAttributes, &given.user_attributes}}) {
      *part = Do(step, [] {});
    }
    disk_.new_identity = given.owner.ok() && given.mode.ok() && given.access_list.ok() && given.label.ok();
    return given;
  }
  Status WriteNewFile(ByteSpan image) override {
    return Do(Step::WriteNewFile, [&] { disk_.new_content = Bytes(image.begin(), image.end()); });
  }
  // A named new file is renamed over the output, which an append-only
  // folder refuses; an unnamed one is linked or renamed in one step. What
  // takes the output's place is what was written into the new file: a save
  // that put an unwritten or half-written file there would show here.
  Status PutInPlace() override {
    if (disk_.new_named && disk_.facts.append_only) {
      return After(Step::PutInPlace, Failed(Failure::Denied, "append-only"));
    }
    return Do(Step::PutInPlace, [&] {
      disk_.holds = disk_.new_content == disk_.image ? Holds::Image : Holds::Damaged;
      disk_.identity_kept = disk_.kind == OutputKind::New || disk_.new_identity;
      disk_.new_file = false;
      disk_.new_named = false;
    });
  }
  Status FlushFolder() override {
    return Do(Step::FlushFolder, [] {});
  }
  Status DiscardNewFile() override {
    if (disk_.new_named && disk_.facts.append_only) {
      return Failed(Failure::Denied, "append-only");
    }
    if (disk_.new_named && disk_.failing.contains(Step::Discard)) {
      return Failed(disk_.failing.at(Step::Discard), "injected");
    }
    disk_.new_file = false;
    disk_.new_named = false;
    return Fine();
  }
  [[nodiscard]] Path NewFilePath() const override { return Widen(NewName); }
  Status OpenInPlace() override {
    return Do(Step::OpenInPlace, [] {});
  }
  Room ReserveRoom(std::uint64_t /*size*/) override {
    const RoomFacts& facts = disk_.facts.room;
    Room room;
    room.reserved = facts.reserved == Failure::None ? Fine() : Failed(facts.reserved, "reserve");
    room.copy_on_write = facts.copy_on_write;
    room.free_known = facts.free.has_value();
    room.free = facts.free.value_or(0);
    room.size_limit = facts.size_limit;
    room.capacity = facts.capacity;
    return room;
  }
  // Where the room is not really there, the write stops part-way.
  Status WriteInPlace(ByteSpan image, std::size_t& reached) override {
    disk_.written_in_place = true;
    disk_.written_while_held = held_;
    if (Status failed = Do(Step::WriteInPlaceAtStart, [] {}); !failed.ok()) {
      return failed;
    }
    reached = image.size() / 2;
    const bool whole = Bytes(image.begin(), image.end()) == disk_.image;
    Status status = Do(Step::WriteInPlace, [&] { disk_.holds = whole ? Holds::Image : Holds::Damaged; });
    if (status.ok() && disk_.kind == OutputKind::Regular &&
        (!disk_.facts.room.fits || image.size() > disk_.facts.room.size_limit)) {
      status = Failed(Failure::NoSpace, "full");
    }
    if (!status.ok()) {
      disk_.holds = Holds::Damaged;
    } else {
      reached = image.size();
    }
    return status;
  }

 private:
  template <typename Work>
  Status Do(Step step, const Work& work) {
    if (const auto failing = disk_.failing.find(step); failing != disk_.failing.end()) {
      return After(step, Failed(failing->second, "injected"));
    }
    work();
    return After(step, Fine());
  }
  Status After(Step step, Status status) {
    disk_.stop_arrived = disk_.stop_arrived || disk_.facts.stop_after == step;
    return status;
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
  OutputKind kind = OutputKind::Regular;
  std::map<Step, Failure> failing = {};
  Facts facts = {};
  // Expected:
  Holds holds = Holds::Image;
  Failure reported = Failure::None;
  bool left = false;  // the new file's name stays beside the output, and the message names it
};

// What a failure part-way says it left: an output that is neither old nor
// new, or a reader that got part of the image.
const char* Consequence(OutputKind kind, Holds holds) {
  if (holds != Holds::Damaged) {
    return nullptr;
  }
  return kind == OutputKind::Pipe ? "the reader got part of the image" : "the output is now incomplete";
}

class SavePolicy : public ::testing::TestWithParam<Row> {};

TEST_P(SavePolicy, ReplacesWritesInPlaceOrRefuses) {
  const Row& row = GetParam();
  Disk disk;
  disk.kind = row.kind;
  disk.holds = row.kind == OutputKind::New ? Holds::Nothing : Holds::Old;
  disk.failing = row.failing;
  disk.facts = row.facts;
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
  EXPECT_TRUE(disk.identity_kept) << "the output lost its owner, mode, access list or label";
  EXPECT_FALSE(disk.made_while_stops_free) << "the new file was made before stops were held";
  EXPECT_EQ(disk.new_named, row.left) << "a new file's name beside the output";
  EXPECT_EQ(disk.new_file, row.left) << "a new file beside the output";
  if (!row.left) {
    EXPECT_STREQ(status.consequence, Consequence(row.kind, row.holds))
        << "the message must say when, and only when, part of the image went out";
  } else {
    EXPECT_NE(status.consequence, nullptr) << "the message must say that a file is left behind";
  }
  if (disk.written_in_place) {
    EXPECT_EQ(disk.written_while_held, row.kind != OutputKind::Pipe)
        << "stops are held while a file or device is written, and only then";
  }
  EXPECT_EQ(status.names_left_file, row.left);
  if (row.left) {
    EXPECT_TRUE(target == Widen(NewName)) << "the message must name the file left behind";
  }
}

using F = Failure;
using S = Step;
constexpr auto New = OutputKind::New;
constexpr auto Stream = OutputKind::Stream;
constexpr auto Pipe = OutputKind::Pipe;
constexpr std::uint64_t Short = ImageSize - 1;

INSTANTIATE_TEST_SUITE_P(
    Table, SavePolicy,
    ::testing::Values(
        // Nothing fails.
        Row{.name = "NewOutputIsMade", .kind = New}, Row{.name = "ExistingOutputIsReplaced"},
        Row{.name = "StreamIsWritten", .kind = Stream},
        // Finding the output.
        Row{.name = "UnwritableOutputIsRefused",
            .failing = {{S::Find, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied},
        // The folder takes no new file: an existing output is written in place.
        Row{.name = "FolderRefusesANewFile", .failing = {{S::MakeNewFile, F::Denied}}},
        Row{.name = "FolderRefusesANewOutput",
            .kind = New,
            .failing = {{S::MakeNewFile, F::Denied}},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        Row{.name = "FolderIsFull",
            .failing = {{S::MakeNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "FolderFailsOtherwise",
            .failing = {{S::MakeNewFile, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "RemovedWorkingFolderIsMissing",
            .kind = New,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.folder_removed = true},
            .holds = Holds::Nothing,
            .reported = F::Missing},
        // The old identity cannot be given: written in place where a part
        // cannot be given at all, never replaced by a file that lacks it.
        Row{.name = "OwnerCannotBeGiven", .failing = {{S::GiveOwner, F::Denied}}},
        Row{.name = "ModeNotStored", .failing = {{S::GiveMode, F::Unsupported}}},
        Row{.name = "AccessListCannotBeGiven", .failing = {{S::GiveAccessList, F::Denied}}},
        Row{.name = "LabelCannotBeGiven", .failing = {{S::GiveLabel, F::Unsupported}}},
        Row{.name = "AccessListFailsOtherwise",
            .failing = {{S::GiveAccessList, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "OwnerFailsOtherwise",
            .failing = {{S::GiveOwner, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "UserAttributesAreDropped", .failing = {{S::GiveUserAttributes, F::Other}}},
        Row{.name = "NewOutputTakesNoIdentity", .kind = New, .failing = {{S::GiveAccessList, F::Other}}},
        Row{.name = "NamedNewFileGoesWhenIdentityFails",
            .failing = {{S::GiveLabel, F::Other}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::Other},
        // Writing or flushing the new file fails: the old file stays.
        Row{.name = "DiskFullWhileWriting",
            .failing = {{S::WriteNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "WriteFailsOnANewOutput",
            .kind = New,
            .failing = {{S::WriteNewFile, F::Other}},
            .holds = Holds::Nothing,
            .reported = F::Other},
        Row{.name = "WriteDeniedIsNoReasonForInPlace",
            .failing = {{S::WriteNewFile, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied},
        // The rename is refused: the folder or a mount stands in the way.
        Row{.name = "RenameDenied", .failing = {{S::PutInPlace, F::Denied}}},
        Row{.name = "OutputIsAMountPoint", .failing = {{S::PutInPlace, F::Busy}}},
        Row{.name = "OutputOnAnotherDevice", .failing = {{S::PutInPlace, F::CrossDevice}}},
        Row{.name = "RenameFailsOtherwise",
            .failing = {{S::PutInPlace, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "RenameOfANewOutputDenied",
            .kind = New,
            .failing = {{S::PutInPlace, F::Denied}},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        // After the rename: the new image is in place, and the failure is said.
        Row{.name = "FolderFlushFails", .failing = {{S::FlushFolder, F::Other}}, .reported = F::Other},
        Row{.name = "FolderCannotBeFlushedOnANewOutput",
            .kind = New,
            .failing = {{S::FlushFolder, F::Other}},
            .reported = F::Other},
        // A stop before the last check keeps the old file, also instead of
        // writing in place; one after it lets the save finish.
        Row{.name = "StopKeepsTheOldFile",
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopLeavesNoNewOutput",
            .kind = New,
            .facts = {.stop_before = true},
            .holds = Holds::Nothing,
            .reported = F::Stopped},
        Row{.name = "StopWinsOverInPlace",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopWhileWritingKeepsTheOldFile",
            .facts = {.stop_after = S::WriteNewFile},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopAfterTheLastCheckLetsTheSaveFinish", .facts = {.stop_after = S::PutInPlace}},
        Row{.name = "StopDuringARefusedRenameKeepsTheOldFile",
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.stop_after = S::PutInPlace},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopAfterInPlaceBeganLetsItFinish",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.stop_after = S::OpenInPlace}},
        // Room for the whole image, sure before a byte changes.
        Row{.name = "InPlaceDoesNotFit",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.reserved = F::NoSpace, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "FileSizeLimitIsBelowTheImage",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.size_limit = Short}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "NoReservationAndTooLittleFreeSpace",
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.room = {.reserved = F::Unsupported, .free = Short, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "NoReservationButFreeSpace",
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.room = {.reserved = F::Unsupported, .free = ImageSize}}},
        Row{.name = "NoReservationAndFreeSpaceUnknown",
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.room = {.reserved = F::Unsupported, .free = std::nullopt}}},
        Row{.name = "CopyOnWriteReservesNothingForAnOverwrite",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.copy_on_write = true, .free = Short, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "QuotaTheFreeSpaceDoesNotShow",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.copy_on_write = true, .fits = false}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace},
        Row{.name = "InPlaceCannotBeOpened",
            .failing = {{S::PutInPlace, F::Busy}, {S::OpenInPlace, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "CharacterDeviceTellsNothingAndIsWritten",
            .kind = Stream,
            .facts = {.room = {.reserved = F::Unsupported, .free = std::nullopt}}},
        Row{.name = "OwnDescriptorFileWithoutRoom",
            .kind = Stream,
            .facts = {.room = {.reserved = F::NoSpace, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // Writing in place or into a stream fails: reported, and said where
        // a byte had changed.
        Row{.name = "InPlaceWriteFails",
            .failing = {{S::MakeNewFile, F::Denied}, {S::WriteInPlace, F::NoSpace}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace},
        Row{.name = "InPlaceWriteFailsAtItsFirstByte",
            .failing = {{S::MakeNewFile, F::Denied}, {S::WriteInPlaceAtStart, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "StreamWriteFails",
            .kind = Stream,
            .failing = {{S::WriteInPlace, F::NoSpace}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace},
        Row{.name = "PipeWriteFails",
            .kind = Pipe,
            .failing = {{S::WriteInPlace, F::Other}},
            .holds = Holds::Damaged,
            .reported = F::Other},
        Row{.name = "StreamWriteFailsAtItsFirstByte",
            .kind = Stream,
            .failing = {{S::WriteInPlaceAtStart, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // A device too small for the image is refused before a byte is written;
        // one as large is written.
        Row{.name = "DeviceTooSmall",
            .kind = Stream,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = Short}},
            .holds = Holds::Old,
            .reported = F::TooSmall},
        Row{.name = "DeviceLargeEnough",
            .kind = Stream,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = ImageSize}}},
        // A pipe is written with stops free: one that comes ends the run there
        // and then, so none is ever found held. A stream keeps holding.
        Row{.name = "PipeIsWrittenWithStopsFree", .kind = Pipe, .facts = {.stop_before = true}},
        Row{.name = "StopBeforeAStreamIsWritten",
            .kind = Stream,
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StreamIsNeverReplaced",
            .kind = Stream,
            .failing = {{S::MakeNewFile, F::Other}, {S::PutInPlace, F::Other}}},
        // Append-only folders: no name is made that could not go again.
        Row{.name = "AppendOnlyFolderIsWrittenInPlace",
            .facts = {.append_only = true, .unnamed_files = false}},
        Row{.name = "AppendOnlyFolderTakesAnUnnamedNewOutput", .kind = New, .facts = {.append_only = true}},
        Row{.name = "AppendOnlyFolderWithoutUnnamedFilesRefusesANewOutput",
            .kind = New,
            .facts = {.append_only = true, .unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        // Where the system cannot tell, the name that stays is said.
        Row{.name = "UnseenAppendOnlyFolderNamesTheFileLeft",
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .reported = F::Denied,
            .left = true},
        Row{.name = "UnseenAppendOnlyFolderRefusesANewOutputAndNamesTheFileLeft",
            .kind = New,
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied,
            .left = true},
        Row{.name = "NewFileThatCannotBeRemovedIsNamed",
            .failing = {{S::WriteNewFile, F::NoSpace}, {S::Discard, F::Other}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::NoSpace,
            .left = true}),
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
