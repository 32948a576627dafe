// A pretend system for the save's decisions: a disk that records what the
// save did to the output, a new file and the folder, and a model of what a
// power cut would leave, driven by the facts and failures a row gives.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/system.hpp"
#include "support/scratch.hpp"

namespace pairswap::testing {

// The steps of the system that a row may make fail. The parts of the old
// identity fail one by one; the in-place write fails at its first byte or
// part-way.
enum class Step {
  Find,
  FindForWriting,  // the second look, for a file the user may write but not read; fails as Find where unsaid
  MakeNewFile,
  GiveOwner,
  GiveMode,
  GiveAccessList,
  GiveLabel,
  GiveUserAttributes,
  WriteNewFile,
  FlushNewFile,
  FlushNewFileAgain,  // any flush of the new file after its first
  NameNewFile,
  LinkNewFileAsOutput,
  KeepNewFile,  // Windows: the mark that deletes the new file with its handle taken off
  PutInPlace,
  TakeBackNewOutput,
  CloseNewFile,
  FlushFolder,
  FlushFileSystem,
  RemoveNewFileName,
  OpenInPlace,
  WriteInPlaceAtStart,
  WriteInPlace,
  FlushInPlace,
  CloseInPlace,
};

// What the output's name holds: nothing, the old file, the new image, or
// part of it over the old file.
enum class Holds { Nothing, Old, Image, Damaged };

// Which way the save went: a new file took the output's place (replaced,
// whatever came after), the output's own bytes were written (in place, or
// where a device or pipe stands), or neither (refused). Unsaid is for a row
// that forgot to say it.
enum class Route { Unsaid, Replaced, InPlace, Refused };

// The room a write in place would find: what the file system says, and
// what is really there (a quota that the free space does not show).
struct RoomFacts {
  Failure reserved = Failure::None;  // None: allocated ahead; Unsupported; NoSpace
  bool copy_on_write = false;
  std::optional<std::uint64_t> free = UINT64_MAX;
  std::uint64_t size_limit = UINT64_MAX;
  std::uint64_t capacity = 0;  // a device's size, where it says
  std::uint64_t offset = 0;    // where the image starts: a descriptor's offset, or a file's end it appends to
  bool fits = true;
  bool sparse = false;  // the output is sparse or compressed (Windows): an allocation ahead fills no hole
  bool compressed = false;
};

// What the system finds, beyond the steps that fail.
struct Facts {
  bool stop_before = false;        // a stop came before the save began
  std::optional<Step> stop_after;  // one comes once this step has run
  bool append_only = false;        // the folder lets no name go: no rename away, no removal
  bool append_only_seen = true;    // the system can tell that it is
  bool unnamed_files = true;       // new files can be made without a name
  // Making one without a name fails thus, where a named one could be made.
  Failure unnamed_fails = Failure::None;
  int names_taken = 0;  // fresh names taken beside the output: so many tries say Exists
  // The first fresh name tried (made or given) fails thus; the next would do.
  Failure first_fresh_name_fails = Failure::None;
  // A named new file goes when its handle closes: Windows marks it so where
  // the file system lets it (FileDispositionInfo); no POSIX file does.
  bool marked_to_go = false;
  bool folder_removed = false;
  // Where the mode or the access list is refused, the new file has the old
  // file's all the same (a medium that keeps one mode for every file).
  bool identity_matches = false;
  // The same for one part alone, where the two differ (a Windows volume
  // without access lists has none on either file, whatever the attributes).
  std::optional<bool> mode_matches;
  std::optional<bool> access_list_matches;
  bool write_only = false;  // the user may write the existing output but not read it
  Behaviour behaviour = {.unnamed_flush_keeps_length = true, .folder_flush_carries_rename = true};
  bool keeping_readers = true;  // the rename that keeps the old file's readers exists
  // A holder has the old file until the save has waited this long: its
  // renames are refused as a sharing violation, or (Windows' other answer)
  // as denied while a look shows the output open elsewhere.
  std::chrono::milliseconds held_for{0};
  std::chrono::milliseconds held_denying_for{0};
  // The holder lets others write the file while it holds it (Windows: it
  // opened it for reading, sharing reading and writing but not deletion):
  // the write in place, which shares only reading, gets past it. One that
  // shares no writing refuses that open too, as a sharing violation.
  bool holder_shares_writing = false;
  int denied_for = 0;                   // renames refused as Denied, with no holder seen, before one works
  bool name_taken_before_link = false;  // the output's name appeared while the new output was unnamed
  // How many of the image's bytes a failing write in place got through
  // before it failed; by default half.
  std::optional<std::size_t> reaches;
  Obstacle::Kind obstacle = Obstacle::None;
  RoomFacts room;
  // Where the owner or the label is not given, the new file has the old
  // file's all the same (Windows, which carries neither: EqualSid of the
  // two; POSIX, refused: the same ids by fstat, the same label by
  // fgetxattr).
  bool owner_matches = false;
  bool label_matches = false;
};

// A pretend output and what the save did to it.
struct Disk {
  OutputKind kind = OutputKind::Regular;
  std::map<Step, Failure> failing;
  Facts facts;
  Bytes image;  // what the save is given to write

  Holds holds = Holds::Old;
  Route route = Route::Refused;
  // The output's owner, mode, access list and label are the old file's
  // (always so for an existing file written in place).
  bool identity_kept = true;
  bool new_file = false;       // a new file exists, named or not
  bool new_named = false;      // ... with a temporary name beside the output
  bool new_is_output = false;  // the new file took the output's name
  bool name_left = false;      // let go of, but its name is still there
  bool kept_on_close = false;  // a new file marked to go with its handle (Windows) has the mark off
  int named_again = 0;         // asked to name a new file that has a name (Linux linkat would give a second)
  std::optional<Bytes> new_content;
  bool new_identity = false;
  bool stop_arrived = false;
  bool made_while_stops_free = false;
  std::optional<FirstAccess> first_access;  // whom the new file was open to when it was made
  // The extended attributes the save asked the new file to take over, as
  // names and prefixes with their part, where it asked.
  std::optional<std::vector<CarriedAttribute>> carried;
  bool fresh_name_tried = false;
  bool find_asked = false;
  bool found_for_writing = false;  // the existing output was opened for writing to find it
  bool written_in_place = false;
  bool written_while_held = false;
  // Durability: what a power cut right after the save would leave.
  bool flushed_unnamed = false;   // the new file's data flushed while it had no name
  bool flushed_named = false;     // ... while it had a name (its own or the output's)
  bool flushed_in_place = false;  // ... once it was the output
  bool entry_flushed = false;     // the folder or the file system flushed once the file was in place
  bool removal_on_disk = true;    // a removed temporary name stays removed after a power cut
  int flushes = 0;                // flushes of any kind, a cost
  // Calls (steps and look-ups alike) from the temporary name to the first
  // rename: at each, a hard stop leaves that name behind.
  int calls_while_named = 0;
  int renames = 0;            // renames tried, each way of renaming counted
  int fresh_names_tried = 0;  // fresh names tried, for making the new file or naming it
  // The old output was still open, as found, when the new file took its
  // name: its last close would then pay for freeing it.
  bool old_open = true;
  bool old_open_at_rename = false;
  bool room_asked = false;  // the room for a write in place was looked up
  std::chrono::milliseconds paused{0};
  std::chrono::milliseconds close_grace{0};  // how long the console's close is held, as the save asked
};

// Whether the new image and its name would survive a power cut now.
bool Durable(const Disk& disk);

// The new file, on the fake disk.
class FakeNewFile final : public NewFile {
 public:
  FakeNewFile(Disk& disk, Naming naming)
      : NewFile(naming == Naming::Unnamed ? State::Unnamed : State::Named), disk_(disk) {}
  ~FakeNewFile() override { LetGo(); }
  FakeNewFile(const FakeNewFile&) = delete;
  FakeNewFile& operator=(const FakeNewFile&) = delete;

  [[nodiscard]] Path Where() const override;

 private:
  Identity SystemGiveOldIdentity(CarriedAttributes carried) override;
  Status SystemWrite(ByteSpan image) override;
  Status SystemFlush() override;
  Status SystemName() override;
  Status SystemLinkAsOutput() override;
  Status SystemKeepOnClose() override;
  Status SystemPutInPlace(Replacing how) override;
  Status SystemTakeBack() override;
  Status SystemClose() override;
  Discarded SystemDiscard() override;
  Status SystemRemoveName() override;
  Status SystemFlushFileSystem() override;
  void TakeOutputsPlace();

  Disk& disk_;
};

// Writing into the output, on the fake disk.
class FakeInPlace final : public InPlace {
 public:
  explicit FakeInPlace(Disk& disk, bool held) : disk_(disk), held_(held) {}

  Room LookUpRoom(std::uint64_t size) override;
  Status Write(ByteSpan image, std::size_t& reached) override;
  Status Flush() override;
  Status FlushFileSystem() override;
  Status Close() override;

 private:
  Disk& disk_;
  bool held_;
  bool closed_ = false;
};

class FakeOutput final : public Output {
 public:
  explicit FakeOutput(Disk& disk) : disk_(disk) {}

  [[nodiscard]] OutputKind Kind() const override { return disk_.kind; }
  [[nodiscard]] Obstacle FoundObstacle() const override;
  void HoldStops(std::chrono::milliseconds close_grace) override {
    held_ = true;
    disk_.close_grace = close_grace;
  }
  [[nodiscard]] bool StopRequested() const override {
    return held_ && (disk_.facts.stop_before || disk_.stop_arrived);
  }
  bool FolderAppendOnly() override;
  bool FolderRemoved() override;
  bool OutputOpenElsewhere() override;
  Behaviour FileSystemBehaviour() override;

  Status MakeNewFile(Naming naming, FirstAccess access, std::unique_ptr<NewFile>& made) override;
  Status CloseOldOutput() override;
  Status FlushFolder() override;
  Status OpenInPlace(std::unique_ptr<InPlace>& opened) override;

 private:
  Disk& disk_;
  bool held_ = false;
};

// Only what the run asks of a system; the input is a real file.
class FakeSystem final : public System {
 public:
  explicit FakeSystem(Disk& disk) : disk_(disk) {}

  Console StartedConsole() override { return console; }
  Path ParentName() override {
    ++parent_looked_up;
    return parent;
  }
  void WaitForEnter() override { ++waited_for_enter; }
  void WriteError(PathView message) override { errors += message; }
  bool Exists(const PathChar* /*path*/) override { return output_exists; }
  bool SameFile(const PathChar* /*one*/, const PathChar* /*other*/) override { return same_file; }
  Status FindOutput(const PathChar* path, std::unique_ptr<Output>& output, Path& link_target) override;
  Status FindWriteOnlyOutput(const PathChar* path, std::unique_ptr<Output>& output,
                             Path& link_target) override;
  void Pause(std::chrono::milliseconds time) override { disk_.paused += time; }

  // How it was started: from a prompt, unless a test says otherwise.
  Console console;
  Path parent = Widen("cmd.exe");
  bool output_exists = false;
  bool same_file = false;
  int parent_looked_up = 0;
  int waited_for_enter = 0;
  Path errors;

 private:
  Disk& disk_;
};

inline constexpr const char* NewName = "dir/.pairswap-new";

}  // namespace pairswap::testing
